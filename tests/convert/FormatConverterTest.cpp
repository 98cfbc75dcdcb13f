/*
 * Runs a TFormatConverter over small pictures built in memory and compares pixels in both
 * directions, picture to bitmap and back. The fixture paints and samples 4:2:0 frames and decodes
 * bitmap pixels of five depths into plain colours, which are then compared within a tolerance. The
 * tests follow one order: ConvertToBitmap, a change to the bitmap, CopyFromBitmap, and
 * ConvertFromBitmap as well when CurrentIsConverted is true. A TAVPicture here points at pixels
 * that belong to a frame or a vector, so that owner has to live as long as the picture is used.
 */
#include <corvane/FFLoad.h>
#include <corvane/FormatConverter.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/LibAVHolders.h"
#include "convert/FramePicture.h"
#include "platform/Assert.h"

using namespace corvane;

namespace {

// Channels run from 0 to 255 whatever the bitmap's depth; PixelAt scales narrower ones up.
struct TRGB {
    int R, G, B;
};
struct TYUV {
    int Y, U, V;
};

// Studio-range BT.601 values of a few colours, as the scaler converts them.
const TYUV YuvGrey{126, 128, 128}, YuvRed{81, 90, 240}, YuvGreen{145, 54, 34}, YuvBlue{41, 240, 110},
    YuvWhite{235, 128, 128};

// GoogleTest builds a new fixture object for each test, so depth, bitmap and last error start
// afresh every time, while the libraries are loaded once for the whole suite.
class Converter : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader.LoadLibs(DecoderLibraries)) << FFLoader.LastErrorText();
    }

    // Format and size must be set before av_frame_get_buffer, which works out the planes from
    // them. Alignment 0 lets FFmpeg choose the padding, so a row may be longer than its pixels and
    // has to be stepped by linesize. The new pixels hold no defined value until a test paints
    // them.
    static TFramePtr NewFrame(AVPixelFormat Format, int Width, int Height) {
        TFramePtr F(av::av_frame_alloc());
        F->format = Format;
        F->width = Width;
        F->height = Height;
        EXPECT_EQ(av::av_frame_get_buffer(F.get(), 0), 0);
        return F;
    }

    // A 4:2:0 picture in one colour, with an optional rectangle in another (even bounds).
    static void PaintYuv(AVFrame* F, TYUV Colour, int X0 = 0, int Y0 = 0, int X1 = 0, int Y1 = 0,
                         TYUV Inner = {}) {
        for (int Y = 0; Y < F->height; ++Y)
            for (int X = 0; X < F->width; ++X) {
                // The rectangle excludes X1 and Y1. With the default bounds of 0 no pixel lies
                // inside, and the whole frame gets Colour.
                const bool In = X >= X0 && X < X1 && Y >= Y0 && Y < Y1;
                F->data[0][Y * F->linesize[0] + X] = uint8_t(In ? Inner.Y : Colour.Y);
                // One chroma sample serves a block of 2x2 pixels and is written from the block's
                // top-left pixel. An odd bound would split a block and give its other pixels the
                // wrong chroma, hence the even bounds.
                if (X % 2 == 0 && Y % 2 == 0) {
                    F->data[1][Y / 2 * F->linesize[1] + X / 2] = uint8_t(In ? Inner.U : Colour.U);
                    F->data[2][Y / 2 * F->linesize[2] + X / 2] = uint8_t(In ? Inner.V : Colour.V);
                }
            }
    }

    // Pixels of the same 2x2 block give the same U and V: (24, 24) and (25, 25) both read chroma
    // sample (12, 12).
    static TYUV YuvAt(const AVFrame* F, int X, int Y) {
        return {F->data[0][Y * F->linesize[0] + X], F->data[1][Y / 2 * F->linesize[1] + X / 2],
                F->data[2][Y / 2 * F->linesize[2] + X / 2]};
    }

    // The colour of a bitmap pixel, whatever the depth.
    static TRGB PixelAt(const TBitmap& B, int X, int Y) {
        const uint8_t* Row = B.ScanLine(Y);
        switch (B.PixelFormat()) {
            case pf8bit: {
                // The byte is an index; the colour comes from the bitmap's own palette.
                const TPaletteEntry& E = B.Palette()[Row[X]];
                return {E.Red, E.Green, E.Blue};
            }
            case pf15bit: {
                // A little-endian word with five bits a channel, red highest. Each is stretched so
                // that 31 becomes 255; 16 becomes 16 * 255 / 31 = 131.
                const int W = Row[2 * X] | Row[2 * X + 1] << 8;
                return {(W >> 10 & 31) * 255 / 31, (W >> 5 & 31) * 255 / 31, (W & 31) * 255 / 31};
            }
            case pf16bit: {
                // Green has six bits here, so it is divided by 63 and red starts one bit higher
                // than in the 15-bit layout.
                const int W = Row[2 * X] | Row[2 * X + 1] << 8;
                return {(W >> 11 & 31) * 255 / 31, (W >> 5 & 63) * 255 / 63, (W & 31) * 255 / 31};
            }
            case pf24bit:
                // Bytes lie in the order blue, green, red; the 32-bit case has the same order and
                // leaves its fourth byte out.
                return {Row[3 * X + 2], Row[3 * X + 1], Row[3 * X]};
            case pf32bit:
                return {Row[4 * X + 2], Row[4 * X + 1], Row[4 * X]};
        }
        return {};
    }

    // Each channel is checked by itself and a mismatch does not end the test. The failure is
    // reported at these lines, so loops need SCOPED_TRACE to tell which case it was.
    static void ExpectRGB(TRGB Got, TRGB Want, int Tolerance) {
        EXPECT_NEAR(Got.R, Want.R, Tolerance);
        EXPECT_NEAR(Got.G, Want.G, Tolerance);
        EXPECT_NEAR(Got.B, Want.B, Tolerance);
    }
    static void ExpectYUV(TYUV Got, TYUV Want, int Tolerance) {
        EXPECT_NEAR(Got.Y, Want.Y, Tolerance);
        EXPECT_NEAR(Got.U, Want.U, Tolerance);
        EXPECT_NEAR(Got.V, Want.V, Tolerance);
    }

    // Tests that loop keep using this one converter, so they also check that it copes with a new
    // size, format or depth after an earlier picture.
    TFormatConverter Conv;
};

}  // namespace

// The hook's road: a 4:2:0 picture becomes a 32-bit bitmap, the application
// draws on it, and the drawing reaches the picture through ConvertFromBitmap
// only. Odd sizes are converted like even ones.
TEST_F(Converter, DrawingOnAYuvPictureSurvivesTheRoundTrip) {
    // At 63x47 the chroma planes are 32x24: the last column and row have chroma samples of their
    // own, which rounding down to 31x23 would lose.
    for (auto [W, H] : {std::pair{64, 48}, std::pair{63, 47}}) {
        SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H));
        TFramePtr F = NewFrame(AV_PIX_FMT_YUV420P, W, H);
        PaintYuv(F.get(), YuvGrey);
        const TAVPicture Picture = PictureOfFrame(F.get());

        // Height comes before width in both conversion calls. The true asks for the bitmap to be
        // filled at once, without a separate CopyToBitmap.
        ASSERT_TRUE(Conv.ConvertToBitmap(Picture, AV_PIX_FMT_YUV420P, true, H, W)) << Conv.LastErrorText();
        EXPECT_TRUE(Conv.CurrentIsConverted());
        ASSERT_EQ(Conv.Bitmap().Width(), W);
        ASSERT_EQ(Conv.Bitmap().Height(), H);
        // Studio range maps luma 16..235 to 0..255: (126 - 16) * 255 / 219 is about 128.
        ExpectRGB(PixelAt(Conv.Bitmap(), 5, 5), {128, 128, 128}, 3);
        ExpectRGB(PixelAt(Conv.Bitmap(), W - 1, H - 1), {128, 128, 128}, 3);

        // A red mark, as the application would draw it.
        for (int Y = 16; Y < 32; ++Y)
            for (int X = 16; X < 32; ++X) {
                // Four bytes a pixel, because a new converter starts at 32 bits.
                uint8_t* P = Conv.Bitmap().ScanLine(Y) + 4 * X;
                P[0] = 0, P[1] = 0, P[2] = 255, P[3] = 255;
            }
        ASSERT_TRUE(Conv.CopyFromBitmap());
        ExpectYUV(YuvAt(F.get(), 24, 24), YuvGrey, 0);  // not yet in the picture

        ASSERT_TRUE(Conv.ConvertFromBitmap(Picture, AV_PIX_FMT_YUV420P, H, W)) << Conv.LastErrorText();
        // Samples stay two pixels inside the mark, which covers 16 to 31, since chroma shared or
        // filtered across the edge may mix red with grey.
        for (int Y = 18; Y < 30; Y += 3)
            for (int X = 18; X < 30; X += 3) ExpectYUV(YuvAt(F.get(), X, Y), YuvRed, 5);
        ExpectYUV(YuvAt(F.get(), 4, 4), YuvGrey, 2);
        ExpectYUV(YuvAt(F.get(), W - 2, H - 2), YuvGrey, 2);
        ExpectYUV(YuvAt(F.get(), 40, 24), YuvGrey, 2);
    }
}

// A picture already in the bitmap's layout is mirrored, not converted: the
// drawing reaches it by CopyFromBitmap alone.
TEST_F(Converter, AMatchingPictureIsMirroredWithoutConversion) {
    TFramePtr F = NewFrame(AV_PIX_FMT_BGRA, 16, 6);
    // The row must be as long as the bitmap's, 64 bytes; with padding the picture would be
    // converted and the test would miss its subject.
    ASSERT_EQ(F->linesize[0], 16 * 4);
    // Row Y is filled with 0x40 + Y, so a byte tells which row it came from: 0x43 is row 3.
    for (int Y = 0; Y < 6; ++Y) std::memset(F->data[0] + Y * F->linesize[0], 0x40 + Y, 64);
    const TAVPicture Picture = PictureOfFrame(F.get());

    ASSERT_TRUE(Conv.ConvertToBitmap(Picture, AV_PIX_FMT_BGRA, false, 6, 16));
    EXPECT_FALSE(Conv.CurrentIsConverted());
    ASSERT_NE(Conv.CurrentPicture(), nullptr);
    // The same address shows that the converter works on the frame's own memory.
    EXPECT_EQ(Conv.CurrentPicture()->data[0], F->data[0]);
    EXPECT_EQ(Conv.Bitmap().ScanLine(3)[0], 0);  // no copy asked for
    ASSERT_TRUE(Conv.CopyToBitmap());
    EXPECT_EQ(Conv.Bitmap().ScanLine(3)[0], 0x43);

    // Byte 8 is the blue of pixel 2. The frame keeps 0x42 there until CopyFromBitmap, so bitmap
    // and picture are separate memory even without a conversion.
    Conv.Bitmap().ScanLine(2)[8] = 0xEE;
    EXPECT_EQ(F->data[0][2 * F->linesize[0] + 8], 0x42);
    ASSERT_TRUE(Conv.CopyFromBitmap());
    EXPECT_EQ(F->data[0][2 * F->linesize[0] + 8], 0xEE);
    EXPECT_EQ(F->data[0][2 * F->linesize[0] + 7], 0x42);
}

// Same format, but an odd width, or line sizes other than the bitmap's rows:
// converted, and still exact.
TEST_F(Converter, OddWidthsAndForeignLineSizesAreConverted) {
    // In the first two cases the line size equals the bitmap's row, 28 and 32 bytes, so the odd
    // dimension alone forces the conversion. The last two differ in line size only: 10 pixels take
    // 30 bytes, which the bitmap pads to 32.
    struct {
        AVPixelFormat Format;
        int BitsPixel, Width, Height, Linesize;
        bool Converted;
    } const Cases[] = {
        {AV_PIX_FMT_BGRA, 32, 7, 4, 28, true},    // odd width
        {AV_PIX_FMT_BGRA, 32, 8, 3, 32, true},    // odd height
        {AV_PIX_FMT_BGR24, 24, 10, 4, 30, true},  // packed rows: the bitmap's are 32 bytes
        {AV_PIX_FMT_BGR24, 24, 10, 4, 32, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Width) + "x" + std::to_string(C.Height) + " line size " +
                     std::to_string(C.Linesize));
        Conv.SetBitsPixel(C.BitsPixel);
        const int RowBytes = C.Width * C.BitsPixel / 8;
        std::vector<uint8_t> Pixels(size_t(C.Linesize) * C.Height);
        // The largest buffer has 128 bytes and the pattern repeats only after 256, so all bytes in
        // a buffer differ and a shifted row or column shows up.
        for (size_t I = 0; I < Pixels.size(); ++I) Pixels[I] = uint8_t(I * 7 + 1);
        TAVPicture Picture;
        Picture.data[0] = Pixels.data();
        Picture.linesize[0] = C.Linesize;

        ASSERT_TRUE(Conv.ConvertToBitmap(Picture, C.Format, true, C.Height, C.Width)) << Conv.LastErrorText();
        EXPECT_EQ(Conv.CurrentIsConverted(), C.Converted);
        const TBitmap& B = Conv.Bitmap();
        // Bitmap rows are rounded up to a multiple of four bytes: 28 stays 28, 30 becomes 32.
        EXPECT_EQ(B.Stride(), (RowBytes + 3) / 4 * 4);
        // Row r of the picture is row r of the bitmap.
        for (int Row = 0; Row < C.Height; ++Row)
            for (int X = 0; X < RowBytes; ++X)
                if (C.BitsPixel == 24 || X % 4 != 3) {  // the scaler sets alpha
                    ASSERT_EQ(B.ScanLine(Row)[X], Pixels[size_t(Row) * C.Linesize + X]) << "row " << Row;
                }

        // Drawing goes back into the caller's rows, at the caller's line size.
        Conv.Bitmap().ScanLine(1)[2] = 0xAB;
        ASSERT_TRUE(Conv.CopyFromBitmap());
        if (Conv.CurrentIsConverted()) {
            ASSERT_TRUE(Conv.ConvertFromBitmap(Picture, C.Format, C.Height, C.Width)) << Conv.LastErrorText();
        }
        EXPECT_EQ(Pixels[size_t(C.Linesize) + 2], 0xAB);
        // The byte before the drawn one still has its pattern value; at line size 30 that is
        // uint8_t(31 * 7 + 1) = 218.
        EXPECT_EQ(Pixels[size_t(C.Linesize) + 1], uint8_t((C.Linesize + 1) * 7 + 1));
    }
}

// Every depth shows the colours of the picture and converts back.
TEST_F(Converter, EveryDepthHoldsThePicture) {
    // The wide tolerance at 8 bits follows from the two bits of blue: they give four levels, 85
    // apart.
    struct {
        int BitsPixel;
        TPixelFormat Bitmap;
        AVPixelFormat PixFmt;
        int Tolerance;
    } const Depths[] = {
        {8, pf8bit, AV_PIX_FMT_BGR8, 85},  // 3-3-2 bits, dithered
        {15, pf15bit, AV_PIX_FMT_RGB555LE, 10}, {16, pf16bit, AV_PIX_FMT_RGB565LE, 10},
        {24, pf24bit, AV_PIX_FMT_BGR24, 3},     {32, pf32bit, AV_PIX_FMT_BGRA, 3},
    };
    const int W = 64, H = 32;
    for (const auto& D : Depths) {
        SCOPED_TRACE(D.BitsPixel);
        Conv.SetBitsPixel(D.BitsPixel);
        EXPECT_EQ(Conv.BitsPixel(), D.BitsPixel);
        EXPECT_EQ(Conv.PixFmt(), D.PixFmt);
        EXPECT_EQ(Conv.Bitmap().PixelFormat(), D.Bitmap);

        // Red on the left, white on the right.
        TFramePtr F = NewFrame(AV_PIX_FMT_YUV420P, W, H);
        PaintYuv(F.get(), YuvRed, W / 2, 0, W, H, YuvWhite);
        ASSERT_TRUE(Conv.ConvertToBitmap(PictureOfFrame(F.get()), AV_PIX_FMT_YUV420P, true, H, W));
        EXPECT_EQ(Conv.Bitmap().BitsPerPixel(), D.BitsPixel);
        ExpectRGB(PixelAt(Conv.Bitmap(), 8, 8), {255, 0, 0}, D.Tolerance);
        ExpectRGB(PixelAt(Conv.Bitmap(), 48, 20), {255, 255, 255}, D.Tolerance);

        // Back, with blue drawn over the top-left corner in the bitmap's own pixel layout.
        const TAVPicture Back = PictureOfFrame(F.get());
        // The frame is painted over in green, so red and white found in it later must have come
        // from the bitmap.
        PaintYuv(F.get(), YuvGreen);
        TBitmap Blue(16, 16, D.Bitmap);
        {
            // A second converter at the same depth produces the blue pixels, so the test need not
            // encode blue for each layout itself.
            TFormatConverter Painter;
            Painter.SetBitsPixel(D.BitsPixel);
            TFramePtr B = NewFrame(AV_PIX_FMT_YUV420P, 16, 16);
            PaintYuv(B.get(), YuvBlue);
            ASSERT_TRUE(Painter.ConvertToBitmap(PictureOfFrame(B.get()), AV_PIX_FMT_YUV420P, true, 16, 16));
            Blue = Painter.Bitmap();
        }
        // Sixteen pixels take 16, 32, 48 or 64 bytes, all multiples of four, so Stride has no
        // padding and exactly the first 16 pixels of each row are replaced. At 8 bits these are
        // palette indexes, which relies on both bitmaps having the same palette.
        for (int Y = 0; Y < 16; ++Y) std::memcpy(Conv.Bitmap().ScanLine(Y), Blue.ScanLine(Y), Blue.Stride());
        ASSERT_TRUE(Conv.CopyFromBitmap());
        ASSERT_TRUE(Conv.ConvertFromBitmap(Back, AV_PIX_FMT_YUV420P, H, W)) << Conv.LastErrorText();
        const int YuvTolerance = D.BitsPixel == 8 ? 40 : 6;
        // The first two points lie outside the blue corner, one in each half; the third lies
        // inside it.
        ExpectYUV(YuvAt(F.get(), 20, 24), YuvRed, YuvTolerance);
        ExpectYUV(YuvAt(F.get(), 52, 24), YuvWhite, YuvTolerance);
        ExpectYUV(YuvAt(F.get(), 6, 6), YuvBlue, YuvTolerance);
    }
}

// A refused depth must change nothing, while an accepted new depth drops the current picture.
// After that the copy and convert-back calls assert until ConvertToBitmap has run again.
TEST_F(Converter, BitsPixelAcceptsOnlyTheFiveDepths) {
    TFramePtr F = NewFrame(AV_PIX_FMT_YUV420P, 16, 16);
    PaintYuv(F.get(), YuvGrey);
    ASSERT_TRUE(Conv.ConvertToBitmap(PictureOfFrame(F.get()), AV_PIX_FMT_YUV420P, true, 16, 16));

    try {
        Conv.SetBitsPixel(12);
        FAIL() << "no error";
    } catch (const EConverterError& E) {
        EXPECT_STREQ(E.what(), "Invalid BitsPixel 12");
    }
    EXPECT_EQ(Conv.BitsPixel(), 32);
    EXPECT_EQ(Conv.PixFmt(), AV_PIX_FMT_BGRA);
    EXPECT_NE(Conv.CurrentPicture(), nullptr);

    Conv.SetBitsPixel(32);  // unchanged: no reset
    EXPECT_NE(Conv.CurrentPicture(), nullptr);
    Conv.SetBitsPixel(24);
    EXPECT_EQ(Conv.CurrentPicture(), nullptr);
    EXPECT_EQ(Conv.Bitmap().PixelFormat(), pf24bit);
    try {
        Conv.CopyToBitmap();
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& E) {
        EXPECT_NE(std::string(E.what()).find("Src/FFUtils"), std::string::npos);
    }
    EXPECT_THROW(Conv.CopyFromBitmap(), EAssertionFailed);
    EXPECT_THROW(Conv.ConvertFromBitmap(PictureOfFrame(F.get()), AV_PIX_FMT_YUV420P, 16, 16),
                 EAssertionFailed);
}

TEST_F(Converter, FailuresLeaveTheirText) {
    TFramePtr F = NewFrame(AV_PIX_FMT_YUV420P, 16, 16);
    PaintYuv(F.get(), YuvGrey);
    const TAVPicture Picture = PictureOfFrame(F.get());

    // No scaler takes a hardware surface.
    EXPECT_FALSE(Conv.ConvertToBitmap(Picture, AV_PIX_FMT_VAAPI, true, 16, 16));
    EXPECT_EQ(Conv.LastErrorText(), "Cannot initialize the toRGB conversion context");
    EXPECT_EQ(Conv.CurrentPicture(), nullptr);
    // The zero is the height; an empty picture fails with the same text as an unsupported format.
    EXPECT_FALSE(Conv.ConvertToBitmap(Picture, AV_PIX_FMT_YUV420P, true, 0, 16));
    EXPECT_EQ(Conv.LastErrorText(), "Cannot initialize the toRGB conversion context");

    ASSERT_TRUE(Conv.ConvertToBitmap(Picture, AV_PIX_FMT_YUV420P, true, 16, 16));
    // A failure on the way back keeps the current picture: the next call still compares with its
    // 16x16, and the last one succeeds without a new ConvertToBitmap.
    EXPECT_FALSE(Conv.ConvertFromBitmap(Picture, AV_PIX_FMT_VAAPI, 16, 16));
    EXPECT_EQ(Conv.LastErrorText(), "Cannot initialize the fromRGB conversion context");
    // Height 32 and width 16 are passed, and the message gives them as width x height, 16x32.
    EXPECT_FALSE(Conv.ConvertFromBitmap(Picture, AV_PIX_FMT_YUV420P, 32, 16));
    EXPECT_EQ(Conv.LastErrorText(), "Picture size 16x32 differs from the converted picture's 16x16");
    // The context is made again after a failure.
    EXPECT_TRUE(Conv.ConvertFromBitmap(Picture, AV_PIX_FMT_YUV420P, 16, 16)) << Conv.LastErrorText();
}

// An application that resizes the bitmap in its handler gets an error, not a
// write past the picture.
TEST_F(Converter, ABitmapResizedByTheApplicationIsNotWrittenBack) {
    TFramePtr Yuv = NewFrame(AV_PIX_FMT_YUV420P, 32, 32);
    PaintYuv(Yuv.get(), YuvGrey);
    TFramePtr Bgra = NewFrame(AV_PIX_FMT_BGRA, 32, 32);
    // One frame needs a conversion and the other already has the bitmap's pixel format, so the
    // check is made for both kinds of picture.
    for (AVFrame* F : {Yuv.get(), Bgra.get()}) {
        const auto Format = static_cast<AVPixelFormat>(F->format);
        ASSERT_TRUE(Conv.ConvertToBitmap(PictureOfFrame(F), Format, true, 32, 32));
        // At 32 bits the bitmap now holds 64 * 64 * 4 = 16384 bytes, against 4096 in a 32x32
        // picture.
        Conv.Bitmap().SetSize(64, 64);
        EXPECT_FALSE(Conv.CopyFromBitmap());
        EXPECT_EQ(Conv.LastErrorText(), "The bitmap's size or depth changed since the picture was converted");
        EXPECT_FALSE(Conv.CopyToBitmap());
        if (Conv.CurrentIsConverted()) {
            EXPECT_FALSE(Conv.ConvertFromBitmap(PictureOfFrame(F), Format, 32, 32));
        }
        // The next picture sets the bitmap right again.
        ASSERT_TRUE(Conv.ConvertToBitmap(PictureOfFrame(F), Format, true, 32, 32));
        EXPECT_TRUE(Conv.CopyFromBitmap());
    }
}
