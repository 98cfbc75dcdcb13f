// TBitmap <-> QImage, so that applications can paint on the kit's bitmaps with Qt.
#pragma once

#include <corvane/Bitmap.h>
#include <corvane/Export.h>

#include <QImage>
#include <functional>

class QPainter;

namespace corvane {

/// The QImage format with the memory layout of a bitmap format (Indexed8 for pf8bit).
CORVANE_EXPORT QImage::Format ImageFormatOf(TPixelFormat Format);

/// A QImage over the bitmap's own memory, without a copy: painting on it paints on
/// the bitmap. It stays valid while the bitmap keeps its size and format. An 8-bit
/// bitmap gives an Indexed8 image with the bitmap's palette, which Qt cannot paint
/// on: use PaintOnBitmap for any depth. Null for an empty bitmap.
CORVANE_EXPORT QImage BitmapAsImage(TBitmap& Bitmap);
/// A copy that owns its pixels.
CORVANE_EXPORT QImage BitmapToImage(const TBitmap& Bitmap);
/// The image's pixels into the bitmap, which takes the image's size and keeps its
/// format (8-bit: nearest colour of the bitmap's palette).
CORVANE_EXPORT void ImageToBitmap(const QImage& Image, TBitmap& Bitmap);
/// Calls Paint with a painter on the bitmap: straight on its memory, or for an
/// 8-bit bitmap on a 32-bit copy that is written back afterwards.
CORVANE_EXPORT void PaintOnBitmap(TBitmap& Bitmap, const std::function<void(QPainter&)>& Paint);

}  // namespace corvane
