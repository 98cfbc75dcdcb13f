// A rectangle of whole pixels, its right and bottom edges exclusive.
#pragma once

namespace corvane {

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

}  // namespace corvane
