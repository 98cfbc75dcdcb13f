/*
 * Checks the passage between TBitmap and Qt images in both directions. BitmapAsImage shares the
 * bitmap's memory, so the bitmap must outlive the image, while BitmapToImage makes a copy.
 * PaintOnBitmap draws on a bitmap of any tested depth, and the tests read the result back through
 * a copy or a saved file. ImageToBitmap goes the other way and keeps the depth of its target.
 */
#include <corvane/qt/BitmapImage.h>
#include <gtest/gtest.h>

#include <QPainter>
#include <QTemporaryDir>
#include <cstdlib>

using namespace corvane;

namespace {

const TPixelFormat AllFormats[] = {pf8bit, pf15bit, pf16bit, pf24bit, pf32bit};

// A few colours every depth holds exactly.
const QColor Exact[] = {Qt::black, Qt::white, Qt::red, Qt::green, Qt::blue, Qt::yellow};

}  // namespace

// Painting on the wrapped image paints on the bitmap's own memory.
TEST(BitmapImage, WrapsTheBitmapWithoutACopy) {
    TBitmap B(16, 8, pf32bit);
    QImage Image = BitmapAsImage(B);
    EXPECT_EQ(Image.constBits(), B.Bits());
    EXPECT_EQ(Image.bytesPerLine(), B.Stride());
    {
        // The inner scope ends the painter before the bytes are read.
        QPainter Painter(&Image);
        Painter.fillRect(2, 3, 4, 2, Qt::red);
    }
    // Pixel (2, 3), the rectangle's top left corner, at 4 bytes a pixel. Blue comes first, so red
    // reads 0, 0, 255.
    const uint8_t* P = B.ScanLine(3) + 4 * 2;
    EXPECT_EQ(P[0], 0);
    EXPECT_EQ(P[1], 0);
    EXPECT_EQ(P[2], 255);
    EXPECT_EQ(B.ScanLine(2)[4 * 2 + 2], 0);
    TBitmap Empty;
    EXPECT_TRUE(BitmapAsImage(Empty).isNull());
}

// Every depth takes Qt painting, and the copy shows what was painted.
TEST(BitmapImage, PaintsOnEveryDepth) {
    for (TPixelFormat F : AllFormats) {
        SCOPED_TRACE(BitsPerPixelOf(F));
        TBitmap B(13, 7, F);  // odd width: padded rows
        const uint8_t* Memory = B.Bits();
        int I = 0;
        PaintOnBitmap(B, [&](QPainter& Painter) {
            for (const QColor& C : Exact) Painter.fillRect(2 * I++, 0, 2, 7, C);
        });
        // Painting must not replace the bitmap's buffer, whatever the depth.
        EXPECT_EQ(B.Bits(), Memory);
        const QImage Copy = BitmapToImage(B);
        ASSERT_EQ(Copy.size(), QSize(13, 7));
        EXPECT_NE(Copy.constBits(), B.Bits());
        // Samples the right column of each stripe, two pixels wide: for C = 2 that is x = 5, in
        // the red one.
        for (int C = 0; C < 6; ++C) EXPECT_EQ(QColor(Copy.pixel(2 * C + 1, 4)), Exact[C]) << C;
    }
}

// Qt's own BMP reader sees the colours of the bitmap, at every depth.
TEST(BitmapImage, SavedFilesReadBackInQt) {
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    for (TPixelFormat F : AllFormats) {
        SCOPED_TRACE(BitsPerPixelOf(F));
        TBitmap B(11, 5, F);
        PaintOnBitmap(B, [](QPainter& Painter) {
            Painter.fillRect(0, 0, 11, 5, Qt::blue);
            Painter.fillRect(1, 0, 3, 2, Qt::yellow);
            Painter.fillRect(6, 3, 5, 2, Qt::red);
        });
        const QString Name = Dir.filePath(QString("b%1.bmp").arg(BitsPerPixelOf(F)));
        ASSERT_TRUE(B.SaveToFile(Name.toStdString()));
        QImage Loaded;
        ASSERT_TRUE(Loaded.load(Name, "BMP"));
        const QImage Expected = BitmapToImage(B);
        ASSERT_EQ(Loaded.size(), Expected.size());
        // Qt's reader widens 5- and 6-bit channels by a shift, its converter by repeating the bits.
        const int Tolerance = F == pf15bit || F == pf16bit ? 7 : 0;
        // A full 5-bit channel, 31, becomes 248 by a shift and 255 by repeated bits, hence the 7.
        // The other depths must match exactly.
        auto Near = [&](QRgb A, QRgb B) {
            return std::abs(qRed(A) - qRed(B)) <= Tolerance && std::abs(qGreen(A) - qGreen(B)) <= Tolerance &&
                   std::abs(qBlue(A) - qBlue(B)) <= Tolerance;
        };
        for (int Y = 0; Y < 5; ++Y)
            for (int X = 0; X < 11; ++X)
                ASSERT_TRUE(Near(Loaded.pixel(X, Y), Expected.pixel(X, Y)))
                    << X << "," << Y << ": " << std::hex << Loaded.pixel(X, Y) << " " << Expected.pixel(X, Y);
        // One point in each rectangle and one in the background, against fixed colours, to catch
        // an error that both images share.
        EXPECT_TRUE(Near(Loaded.pixel(2, 1), qRgb(255, 255, 0)));
        EXPECT_TRUE(Near(Loaded.pixel(8, 4), qRgb(255, 0, 0)));
        EXPECT_TRUE(Near(Loaded.pixel(5, 2), qRgb(0, 0, 255)));
    }
}

TEST(BitmapImage, ImagesBecomeBitmapsOfTheBitmapsDepth) {
    QImage Image(5, 3, QImage::Format_ARGB32);
    Image.fill(QColor(10, 200, 30));
    Image.setPixelColor(4, 2, QColor(250, 5, 128));

    TBitmap B24(1, 1, pf24bit);
    ImageToBitmap(Image, B24);
    ASSERT_EQ(B24.Width(), 5);
    ASSERT_EQ(B24.Height(), 3);
    // Pixel (4, 2) starts at byte 12 of its row and is stored blue, green, red.
    const uint8_t* P = B24.ScanLine(2) + 3 * 4;
    EXPECT_EQ(P[0], 128);
    EXPECT_EQ(P[1], 5);
    EXPECT_EQ(P[2], 250);
    EXPECT_EQ(B24.ScanLine(0)[1], 200);

    // 8 bits: the nearest colour of the palette.
    TBitmap B8(0, 0, pf8bit);
    ImageToBitmap(Image, B8);
    // The pixel byte is an index into the palette, whose entry is only near the colour asked for.
    const TPaletteEntry& E = B8.Palette()[B8.ScanLine(0)[0]];
    EXPECT_NEAR(E.Red, 10, 20);
    EXPECT_NEAR(E.Green, 200, 20);
    EXPECT_NEAR(E.Blue, 30, 45);

    // A null image empties a bitmap that held 5 by 3 pixels.
    ImageToBitmap(QImage(), B24);
    EXPECT_TRUE(B24.Empty());
}
