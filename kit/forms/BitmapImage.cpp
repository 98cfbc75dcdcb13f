/*
 * Bridges TBitmap and Qt's QImage by mapping pixel formats one to one. Pixels are either shared in
 * place or copied row by row, and 8-bit bitmaps also carry their palette across as a colour table.
 * PaintOnBitmap builds on both routes, so the formats chosen here decide how every conversion
 * reads the bytes.
 */
#include <corvane/qt/BitmapImage.h>

#include <QPainter>
#include <algorithm>
#include <cstring>

namespace corvane {

namespace {

QList<QRgb> ColourTable(const TPalette& Palette) {
    QList<QRgb> Table;
    Table.reserve(int(Palette.size()));
    for (const TPaletteEntry& E : Palette) Table.append(qRgb(E.Red, E.Green, E.Blue));
    return Table;
}

}  // namespace

QImage::Format ImageFormatOf(TPixelFormat Format) {
    switch (Format) {
        case pf8bit:
            return QImage::Format_Indexed8;
        case pf15bit:
            return QImage::Format_RGB555;
        case pf16bit:
            return QImage::Format_RGB16;
        case pf24bit:
            return QImage::Format_BGR888;
        case pf32bit:
            return QImage::Format_RGB32;
    }
    return QImage::Format_Invalid;
}

// The image borrows the bitmap's memory, so drawing on it changes the bitmap; it must not be used
// once that memory is freed or reallocated.
QImage BitmapAsImage(TBitmap& Bitmap) {
    if (Bitmap.Empty()) return QImage();
    QImage Image(Bitmap.Bits(), Bitmap.Width(), Bitmap.Height(), Bitmap.Stride(),
                 ImageFormatOf(Bitmap.PixelFormat()));
    if (Bitmap.PixelFormat() == pf8bit) Image.setColorTable(ColourTable(Bitmap.Palette()));
    return Image;
}

QImage BitmapToImage(const TBitmap& Bitmap) {
    if (Bitmap.Empty()) return QImage();
    // The read-only constructor: the copy below detaches from the bitmap's memory.
    QImage View(Bitmap.Bits(), Bitmap.Width(), Bitmap.Height(), Bitmap.Stride(),
                ImageFormatOf(Bitmap.PixelFormat()));
    if (Bitmap.PixelFormat() == pf8bit) View.setColorTable(ColourTable(Bitmap.Palette()));
    return View.copy();
}

void ImageToBitmap(const QImage& Image, TBitmap& Bitmap) {
    // Runs before the null check, so a null image sets the bitmap's size to 0 by 0.
    Bitmap.SetSize(Image.width(), Image.height());
    if (Image.isNull() || Bitmap.Empty()) return;
    const QImage::Format Target = ImageFormatOf(Bitmap.PixelFormat());
    QImage Converted = Bitmap.PixelFormat() == pf8bit
                           ? Image.convertToFormat(Target, ColourTable(Bitmap.Palette()), Qt::ThresholdDither)
                           : Image.convertToFormat(Target);
    // Row padding may differ: Qt pads a 5-pixel 24-bit row from 15 to 16 bytes. The smaller stride
    // keeps memcpy inside both rows.
    const size_t RowBytes = std::min<size_t>(size_t(Bitmap.Stride()), size_t(Converted.bytesPerLine()));
    for (int Row = 0; Row < Bitmap.Height(); ++Row)
        std::memcpy(Bitmap.ScanLine(Row), Converted.constScanLine(Row), RowBytes);
}

void PaintOnBitmap(TBitmap& Bitmap, const std::function<void(QPainter&)>& Paint) {
    if (Bitmap.Empty()) return;
    if (Bitmap.PixelFormat() != pf8bit) {
        QImage Image = BitmapAsImage(Bitmap);
        QPainter Painter(&Image);
        Paint(Painter);
        return;
    }
    // QPainter cannot draw on Indexed8 images, so 8-bit bitmaps are painted as RGB32 and then
    // matched back to their palette.
    QImage Copy = BitmapToImage(Bitmap).convertToFormat(QImage::Format_RGB32);
    {
        // The inner scope ends the painter before Copy is read back.
        QPainter Painter(&Copy);
        Paint(Painter);
    }
    ImageToBitmap(Copy, Bitmap);
}

}  // namespace corvane
