#include <corvane/Bitmap.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <ostream>

#include "platform/Assert.h"

namespace corvane {

int BitsPerPixelOf(TPixelFormat Format) {
    switch (Format) {
        case pf8bit:
            return 8;
        case pf15bit:
            return 15;
        case pf16bit:
            return 16;
        case pf24bit:
            return 24;
        case pf32bit:
            return 32;
    }
    return 32;
}

namespace {

// Bits a pixel takes in memory (15-bit pixels fill 16-bit words).
int StorageBits(TPixelFormat Format) {
    return Format == pf15bit ? 16 : BitsPerPixelOf(Format);
}

void PutLE16(std::ostream& S, uint16_t V) {
    const char B[2] = {char(V & 0xFF), char(V >> 8)};
    S.write(B, 2);
}
void PutLE32(std::ostream& S, uint32_t V) {
    const char B[4] = {char(V & 0xFF), char((V >> 8) & 0xFF), char((V >> 16) & 0xFF), char(V >> 24)};
    S.write(B, 4);
}

}  // namespace

int RowStride(int Width, TPixelFormat Format) {
    const int64_t Bytes = (int64_t(Width) * StorageBits(Format) + 31) / 32 * 4;
    Assert(Width >= 0 && Bytes <= INT_MAX, "Bitmap width out of range", "Bitmap");
    return int(Bytes);
}

const TPalette& ColourCubePalette() {
    static const TPalette Cube = [] {
        TPalette P;
        for (int I = 0; I < 256; ++I) {
            P[I].Red = uint8_t((I & 7) * 255 / 7);
            P[I].Green = uint8_t(((I >> 3) & 7) * 255 / 7);
            P[I].Blue = uint8_t(((I >> 6) & 3) * 255 / 3);
        }
        return P;
    }();
    return Cube;
}

TBitmap::TBitmap(int Width, int Height, TPixelFormat Format) {
    Allocate(Width, Height, Format);
}

void TBitmap::SetSize(int Width, int Height) {
    if (Width != FWidth || Height != FHeight) Allocate(Width, Height, FPixelFormat);
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
    if (Value != FPixelFormat) Allocate(FWidth, FHeight, Value);
}

void TBitmap::Allocate(int Width, int Height, TPixelFormat Format) {
    Assert(Width >= 0 && Height >= 0, "Bitmap size out of range", "Bitmap");
    const int Stride = RowStride(Width, Format);
    Assert(Height == 0 || int64_t(Stride) * Height <= INT_MAX, "Bitmap size out of range", "Bitmap");
    // Release first so that a large bitmap is not held twice while it changes size.
    FPixels.clear();
    FPixels.shrink_to_fit();
    // Room past the last row: the scaling library's vector code, converting
    // straight into the rows, writes whole blocks of pixels, up to 14 (56
    // bytes) past a row's end. Within the rows that is the next row's start,
    // written over right after; past the last row it is this room.
    constexpr size_t Room = 64;
    const size_t Bytes = size_t(Stride) * size_t(Height);
    FPixels.assign(Bytes ? Bytes + Room : 0, 0);
    FWidth = Width;
    FHeight = Height;
    FPixelFormat = Format;
    FStride = Stride;
}

namespace {
// (The message is built only on failure: this runs for every row.)
void CheckRow(int Row, int Height) {
    if (Row < 0 || Row >= Height) Assert(false, "Scan line index out of range", "Bitmap");
}
}  // namespace

uint8_t* TBitmap::ScanLine(int Row) {
    CheckRow(Row, FHeight);
    return FPixels.data() + size_t(Row) * size_t(FStride);
}

const uint8_t* TBitmap::ScanLine(int Row) const {
    CheckRow(Row, FHeight);
    return FPixels.data() + size_t(Row) * size_t(FStride);
}

void TBitmap::Fill(uint8_t Value) {
    if (!FPixels.empty()) std::memset(FPixels.data(), Value, SizeInBytes());
}

bool TBitmap::SaveToStream(std::ostream& S) const {
    const int Bits = StorageBits(FPixelFormat);
    const uint32_t PaletteBytes = FPixelFormat == pf8bit ? 256 * 4 : 0;
    const uint32_t MaskBytes = FPixelFormat == pf16bit ? 3 * 4 : 0;
    const uint32_t HeaderBytes = 14 + 40 + MaskBytes + PaletteBytes;
    const uint32_t ImageBytes = uint32_t(SizeInBytes());
    const uint64_t FileBytes = uint64_t(HeaderBytes) + ImageBytes;
    if (FileBytes > UINT32_MAX) return false;

    // File header.
    S.write("BM", 2);
    PutLE32(S, uint32_t(FileBytes));
    PutLE32(S, 0);
    PutLE32(S, HeaderBytes);
    // Information header: positive height, so rows go bottom-up.
    PutLE32(S, 40);
    PutLE32(S, uint32_t(FWidth));
    PutLE32(S, uint32_t(FHeight));
    PutLE16(S, 1);
    PutLE16(S, uint16_t(Bits));
    // Bit fields for 5-6-5; otherwise uncompressed, which at 16 bits means 5-5-5.
    PutLE32(S, FPixelFormat == pf16bit ? 3 : 0);
    PutLE32(S, ImageBytes);
    PutLE32(S, 2835);  // 72 dots per inch
    PutLE32(S, 2835);
    PutLE32(S, FPixelFormat == pf8bit ? 256 : 0);
    PutLE32(S, 0);
    if (FPixelFormat == pf16bit) {
        PutLE32(S, 0xF800);
        PutLE32(S, 0x07E0);
        PutLE32(S, 0x001F);
    }
    if (FPixelFormat == pf8bit)
        for (const TPaletteEntry& E : FPalette) {
            const char Quad[4] = {char(E.Blue), char(E.Green), char(E.Red), 0};
            S.write(Quad, 4);
        }
    for (int Row = FHeight - 1; Row >= 0; --Row)
        S.write(reinterpret_cast<const char*>(ScanLine(Row)), FStride);
    return bool(S);
}

bool TBitmap::SaveToFile(const std::string& FileName) const {
    std::ofstream File(FileName, std::ios::binary | std::ios::trunc);
    if (!File) return false;
    if (!SaveToStream(File)) return false;
    File.close();
    return bool(File);
}

}  // namespace corvane
