// A rectangle of whole pixels, its right and bottom edges exclusive.
#pragma once

namespace corvane {

/// A rectangle of whole pixels, its right and bottom edges exclusive.
struct TRect {
    /// the first column
    int Left = 0;
    /// the first row
    int Top = 0;
    /// the column after the last
    int Right = 0;
    /// the row after the last
    int Bottom = 0;

    /// Right - Left.
    int Width() const { return Right - Left; }
    /// Bottom - Top.
    int Height() const { return Bottom - Top; }
    /// Rectangles compare by their edges.
    bool operator==(const TRect&) const = default;
};

}  // namespace corvane
