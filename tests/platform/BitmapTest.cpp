/*
 * Checks TBitmap's pixel storage, its default palette and the BMP bytes it writes. The storage
 * tests resize one bitmap step by step, so each expectation depends on the fills and size changes
 * before it. The save test writes a bitmap into a string stream and reads the headers back at
 * fixed byte offsets through the two little-endian helpers.
 */
#include <corvane/Bitmap.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "platform/Assert.h"

using namespace corvane;

namespace {

// The bytes pass through uint8_t because char may be signed, and the top byte is widened before
// the shift so that it cannot run into an int's sign bit. At + 3 must lie inside the string.
uint32_t LE32(const std::string& S, size_t At) {
    return uint8_t(S[At]) | uint8_t(S[At + 1]) << 8 | uint8_t(S[At + 2]) << 16 |
           uint32_t(uint8_t(S[At + 3])) << 24;
}
uint16_t LE16(const std::string& S, size_t At) {
    return uint16_t(uint8_t(S[At]) | uint8_t(S[At + 1]) << 8);
}

}  // namespace

TEST(Bitmap, RowsArePaddedToFourBytes) {
    struct {
        int Width;
        TPixelFormat Format;
        int Stride;
    } const Cases[] = {
        {10, pf8bit, 12}, {10, pf15bit, 20}, {10, pf16bit, 20}, {10, pf24bit, 32}, {10, pf32bit, 40},
        {1, pf8bit, 4},   {1, pf24bit, 4},   {3, pf24bit, 12},  {4, pf24bit, 12},  {0, pf32bit, 0},
    };
    for (const auto& C : Cases) {
        // A row's bytes are rounded up to a multiple of four: 10 pixels at 24 bits are 30 bytes,
        // so the stride is 32. The 15-bit format takes two bytes a pixel like the 16-bit one.
        TBitmap B(C.Width, 3, C.Format);
        EXPECT_EQ(B.Stride(), C.Stride) << C.Width << " pixels at " << BitsPerPixelOf(C.Format) << " bits";
        EXPECT_EQ(B.SizeInBytes(), size_t(C.Stride) * 3);
    }
}

TEST(Bitmap, ScanLinesRunTopDownAndResizingClears) {
    TBitmap B(5, 4, pf24bit);
    EXPECT_EQ(B.BitsPerPixel(), 24);
    for (int Row = 0; Row < 4; ++Row) EXPECT_EQ(B.ScanLine(Row), B.Bits() + Row * B.Stride());
    EXPECT_THROW(B.ScanLine(4), EAssertionFailed);
    EXPECT_THROW(B.ScanLine(-1), EAssertionFailed);

    B.Fill(0x5A);
    B.SetSize(5, 4);  // same size: the pixels stay
    // Five 24-bit pixels take 15 bytes, so byte 14 is the last pixel byte of the row and byte 15
    // is padding.
    EXPECT_EQ(B.ScanLine(3)[14], 0x5A);
    B.SetHeight(6);  // new size: black
    EXPECT_EQ(B.Height(), 6);
    // Row 3 existed before the height changed, so a zero here shows that old rows are cleared too,
    // not just the added ones.
    EXPECT_EQ(B.ScanLine(3)[14], 0);
    B.Fill(0x5A);
    B.SetPixelFormat(pf16bit);
    EXPECT_EQ(B.Stride(), 12);
    // Five 16-bit pixels take 10 bytes, padded to 12. Byte 9 of row 5 is the last pixel byte of
    // the whole bitmap.
    EXPECT_EQ(B.ScanLine(5)[9], 0);

    B.SetSize(0, 0);
    EXPECT_TRUE(B.Empty());
    EXPECT_EQ(B.Bits(), nullptr);
    B.Fill(1);  // nothing to fill
    EXPECT_THROW(B.SetWidth(-1), EAssertionFailed);
}

TEST(Bitmap, EightBitBitmapsStartWithTheColourCube) {
    const TBitmap B(1, 1, pf8bit);
    // Entries are compared in the order blue, green, red, reserved, which is why index 7, full
    // red, has its 255 in third place.
    const TPalette& P = B.Palette();
    EXPECT_EQ(P[0], (TPaletteEntry{0, 0, 0, 0}));
    EXPECT_EQ(P[7], (TPaletteEntry{0, 0, 255, 0}));       // red bits 0-2
    EXPECT_EQ(P[7 << 3], (TPaletteEntry{0, 255, 0, 0}));  // green bits 3-5
    EXPECT_EQ(P[3 << 6], (TPaletteEntry{255, 0, 0, 0}));  // blue bits 6-7
    EXPECT_EQ(P[255], (TPaletteEntry{255, 255, 255, 0}));
}

// The file layout a BMP reader expects, for every depth: headers, masks,
// palette, and rows bottom-up at the padded stride.
TEST(Bitmap, SavesEveryDepthAsBMP) {
    struct {
        TPixelFormat Format;
        uint16_t BitCount;
        uint32_t Compression;
        // 1024 is 256 palette entries of four bytes and 12 is three 32-bit masks. The 16-bit
        // format needs masks because an uncompressed 16-bit BMP without them is read as 5-5-5.
        uint32_t Extra;  // masks or palette bytes between the headers and the pixels
    } const Cases[] = {
        {pf8bit, 8, 0, 1024}, {pf15bit, 16, 0, 0}, {pf16bit, 16, 3, 12},
        {pf24bit, 24, 0, 0},  {pf32bit, 32, 0, 0},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(BitsPerPixelOf(C.Format));
        TBitmap B(7, 3, C.Format);
        // Rows get 0x10, 0x20 and 0x30, so their order in the file can be told from a single byte.
        for (int Row = 0; Row < 3; ++Row) std::memset(B.ScanLine(Row), 0x10 * (Row + 1), B.Stride());
        std::ostringstream Out;
        ASSERT_TRUE(B.SaveToStream(Out));
        const std::string F = Out.str();

        const uint32_t Offset = 14 + 40 + C.Extra;
        // This must stop the test on a mismatch, because the reads below index into the string. At
        // 24 bits the stride is 24, so the file has 54 + 72 = 126 bytes.
        ASSERT_EQ(F.size(), Offset + 3u * B.Stride());
        EXPECT_EQ(F.substr(0, 2), "BM");
        EXPECT_EQ(LE32(F, 2), F.size());
        EXPECT_EQ(LE32(F, 10), Offset);
        EXPECT_EQ(LE32(F, 14), 40u);
        EXPECT_EQ(LE32(F, 18), 7u);
        EXPECT_EQ(LE32(F, 22), 3u);  // positive: bottom-up
        EXPECT_EQ(LE16(F, 26), 1);
        EXPECT_EQ(LE16(F, 28), C.BitCount);
        EXPECT_EQ(LE32(F, 30), C.Compression);
        EXPECT_EQ(LE32(F, 34), 3u * B.Stride());
        EXPECT_EQ(LE32(F, 46), C.Format == pf8bit ? 256u : 0u);
        if (C.Format == pf16bit) {
            EXPECT_EQ(LE32(F, 54), 0xF800u);
            EXPECT_EQ(LE32(F, 58), 0x07E0u);
            EXPECT_EQ(LE32(F, 62), 0x001Fu);
        }
        if (C.Format == pf8bit) {
            // The explicit length is needed: without it the string would end at the leading zero
            // byte and be empty.
            EXPECT_EQ(F.substr(54 + 4 * 7, 4), std::string("\0\0\xFF\0", 4));
        }
        // The file's first row is the bitmap's last.
        EXPECT_EQ(uint8_t(F[Offset]), 0x30);
        EXPECT_EQ(uint8_t(F[Offset + 2 * B.Stride()]), 0x10);
    }
}

TEST(Bitmap, SaveToFileReportsAnUnwritableFile) {
    TBitmap B(2, 2);
    EXPECT_FALSE(B.SaveToFile("/nonexistent-folder/picture.bmp"));
}
