// A device-independent bitmap: the picture that hooks, captures and previews
// hand to the application.
//
// Rows lie top-down in one block, each row padded to a multiple of 4 bytes, so
// that a toolkit image (a QImage, for one) can wrap the memory and paint on it.
// Pixel layouts, in memory order:
//   pf8bit   one palette index per pixel; the default palette is the 3-3-2 colour
//            cube (bits 0-2 red, 3-5 green, 6-7 blue)
//   pf15bit  little-endian 16-bit words 0RRRRRGG GGGBBBBB
//   pf16bit  little-endian 16-bit words RRRRRGGG GGGBBBBB
//   pf24bit  B, G, R
//   pf32bit  B, G, R, A
#pragma once

#include <corvane/Export.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace corvane {

/// The pixel layouts of a bitmap (see the file's description).
enum TPixelFormat { pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

/// One palette colour, in the order a BMP file stores it.
struct TPaletteEntry {
    /// blue, 0..255
    uint8_t Blue = 0;
    /// green, 0..255
    uint8_t Green = 0;
    /// red, 0..255
    uint8_t Red = 0;
    /// unused, 0
    uint8_t Reserved = 0;
    /// Entries compare by their four values.
    bool operator==(const TPaletteEntry&) const = default;
};
/// The 256 colours of an 8-bit bitmap.
using TPalette = std::array<TPaletteEntry, 256>;

/// 8, 15, 16, 24 or 32.
CORVANE_EXPORT int BitsPerPixelOf(TPixelFormat Format);
/// Bytes of one row of Width pixels, rounded up to a multiple of 4.
CORVANE_EXPORT int RowStride(int Width, TPixelFormat Format);
/// The 3-3-2 colour cube that 8-bit bitmaps use unless given another palette.
CORVANE_EXPORT const TPalette& ColourCubePalette();

/// A bitmap of top-down rows, each padded to a multiple of 4 bytes.
class CORVANE_EXPORT TBitmap {
  public:
    /// An empty bitmap (0 × 0, 32 bits per pixel).
    TBitmap() = default;
    /// A black bitmap of that size and layout.
    TBitmap(int Width, int Height, TPixelFormat Format = pf32bit);

    /// Width in pixels.
    int Width() const { return FWidth; }
    /// Height in pixels.
    int Height() const { return FHeight; }
    /// Sets Width.
    void SetWidth(int Value) { SetSize(Value, FHeight); }
    /// Sets Height.
    void SetHeight(int Value) { SetSize(FWidth, Value); }
    /// A new size or format gives new memory filled with zeros (black); the same
    /// size keeps the pixels.
    void SetSize(int Width, int Height);
    /// The pixel layout.
    TPixelFormat PixelFormat() const { return FPixelFormat; }
    /// Sets PixelFormat.
    void SetPixelFormat(TPixelFormat Value);

    /// 8, 15, 16, 24 or 32.
    int BitsPerPixel() const { return BitsPerPixelOf(FPixelFormat); }
    /// Bytes from one row to the next.
    int Stride() const { return FStride; }
    /// Whether the bitmap has no pixels.
    bool Empty() const { return FWidth == 0 || FHeight == 0; }

    /// Row Row counted from the top (0 .. Height-1).
    uint8_t* ScanLine(int Row);
    /// Row Row counted from the top, read-only.
    const uint8_t* ScanLine(int Row) const;
    /// The first row; Stride() × Height() bytes. Null when empty.
    uint8_t* Bits() { return FPixels.empty() ? nullptr : FPixels.data(); }
    /// The first row, read-only; null when empty.
    const uint8_t* Bits() const { return FPixels.empty() ? nullptr : FPixels.data(); }
    /// Stride() × Height().
    size_t SizeInBytes() const { return size_t(FStride) * size_t(FHeight); }

    /// Every byte of the pixels set to Value (0: black in every format but pf8bit
    /// with a palette whose entry 0 is not black).
    void Fill(uint8_t Value);

    /// The colours of an 8-bit bitmap; the other formats ignore it.
    const TPalette& Palette() const { return FPalette; }
    /// Sets Palette.
    void SetPalette(const TPalette& Value) { FPalette = Value; }

    /// A Windows BMP: bottom-up rows, 16-bit 5-6-5 with bit-field masks, 8-bit
    /// with the palette. False when the file cannot be written.
    bool SaveToFile(const std::string& FileName) const;
    /// The BMP file into Stream; false when it cannot be written.
    bool SaveToStream(std::ostream& Stream) const;

  private:
    void Allocate(int Width, int Height, TPixelFormat Format);

    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FPixelFormat = pf32bit;
    int FStride = 0;
    std::vector<uint8_t> FPixels;
    TPalette FPalette = ColourCubePalette();
};

}  // namespace corvane
