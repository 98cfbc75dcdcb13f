// Pictures to bitmaps and back, for the video hooks, captures and previews.
//
// ConvertToBitmap turns a library picture of any pixel format into the bitmap
// at the chosen bit depth; the application draws on the bitmap; CopyFromBitmap
// and, when the converter had to convert, ConvertFromBitmap put the drawing
// back into a picture of the caller's format. A picture already in the
// bitmap's layout is mirrored row by row instead of converted. The scaling
// contexts are kept between pictures.
//
// A converted picture lies in the bitmap's own memory, so that neither
// direction needs an intermediate copy of it.
//
// One converter serves one thread. Converting needs the scaling library
// loaded (ELibraryNotLoaded otherwise); mirroring does not.
#pragma once

#include <corvane/Bitmap.h>
#include <corvane/Component.h>
#include <corvane/Export.h>

#include <cstdint>
#include <stdexcept>
#include <string>

/// The scaling library's conversion context (libswscale).
struct SwsContext;

namespace corvane {

/// Planes of a library picture (AV_NUM_DATA_POINTERS).
inline constexpr int PicturePlaneCount = 8;

/// A picture descriptor: plane pointers and line sizes (bytes from one row to
/// the next). Pixel formats are the libraries' AVPixelFormat values, as int.
struct TAVPicture {
    uint8_t* data[PicturePlaneCount] = {};  ///< the planes' first bytes
    int linesize[PicturePlaneCount] = {};   ///< bytes from one row of a plane to the next
};
/// A pointer to a picture descriptor.
using PAVPicture = TAVPicture*;

/// The libraries' AV_PIX_FMT_YUV420P, the format of the player's frame hook.
inline constexpr int PixelFormatYUV420P = 0;
/// The libraries' AV_PIX_FMT_NONE.
inline constexpr int PixelFormatNone = -1;

/// Misuse of the converter ("Invalid BitsPixel %d").
class CORVANE_EXPORT EConverterError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// Converts pictures to bitmaps and back (see the file's description).
class CORVANE_EXPORT TFormatConverter : public TObject {
  public:
    /// 32 bits per pixel, scaling flags SWS_BICUBIC.
    TFormatConverter();
    ~TFormatConverter() override;

    /// The library pixel format matching BitsPixel: 8 BGR8, 15 RGB555LE, 16 RGB565LE, 24 BGR24, 32 BGRA.
    int PixFmt() const { return FPixFmt; }
    /// The bitmaps' bits per pixel: 8, 15, 16, 24 or 32 (32 by default).
    int BitsPixel() const { return FBitsPixel; }
    /// 8, 15, 16, 24 or 32; another depth resets the converter. Any other value
    /// raises EConverterError "Invalid BitsPixel %d" and changes nothing.
    void SetBitsPixel(int Value);
    /// The scaling library's flags for conversions (SWS_BICUBIC, 4, by default).
    int SwsFlags() const { return FSwsFlags; }
    /// Sets SwsFlags.
    void SetSwsFlags(int Value) { FSwsFlags = Value; }
    /// How the YUV pictures converted to and from the bitmap are meant. Matrix: the libraries'
    /// AVColorSpace value (1 BT.709, 5 or 6 BT.601, 9 BT.2020); 2 (unspecified) or one the scaling
    /// library does not know goes by the picture's size: BT.709 from 1280 pixels wide or more than
    /// 576 lines, BT.601 below. FullRange: values span 0..255 instead of 16..235 (the full-range "J"
    /// formats always do). Until this is called the scaling library's own assumption holds (BT.601,
    /// limited range, full range for the J formats).
    void SetYUVColorimetry(int Matrix, bool FullRange);

    /// The bitmap the pictures are converted into; the converter's.
    TBitmap& Bitmap() { return FBitmap; }
    /// The bitmap the pictures are converted into, read-only.
    const TBitmap& Bitmap() const { return FBitmap; }
    /// The picture the bitmap mirrors: the caller's or ConvertedPicture; null after a reset.
    const TAVPicture* CurrentPicture() const { return FCurrent == cpNone ? nullptr : &FCurrentPicture; }
    /// The converted picture (over the bitmap's memory); empty when the last picture needed no conversion.
    const TAVPicture& ConvertedPicture() const { return FConvertedPicture; }
    /// Whether CurrentPicture is ConvertedPicture: drawing then reaches the
    /// caller's picture only through ConvertFromBitmap.
    bool CurrentIsConverted() const { return FCurrent == cpConverted; }
    /// The reason of the last failed conversion.
    const std::string& LastErrorText() const { return FLastErrorText; }

    /// Sizes the bitmap to the picture and makes CurrentPicture the picture
    /// itself when it has the bitmap's layout (the bitmap's format, even width
    /// and height, first line size equal to the bitmap's row size), else its
    /// conversion. With ACopy the bitmap shows the picture afterwards.
    bool ConvertToBitmap(const TAVPicture& APicture, int APixFmt, bool ACopy, int AHeight, int AWidth);
    /// CurrentPicture into the bitmap, row by row. Requires a CurrentPicture.
    bool CopyToBitmap();
    /// The bitmap into CurrentPicture, row by row. Requires a CurrentPicture.
    /// Fails when the application changed the bitmap's size or depth meanwhile.
    bool CopyFromBitmap();
    /// CurrentPicture, converted into ADest of format APixFmt. Requires a CurrentPicture of that size.
    bool ConvertFromBitmap(const TAVPicture& ADest, int APixFmt, int AHeight, int AWidth);

  private:
    enum TCurrent { cpNone, cpCaller, cpConverted };
    void Reset();
    bool Fail(const std::string& Text);
    /// Whether the bitmap still has the geometry and depth of the current picture.
    bool BitmapMatches() const;
    /// Points ConvertedPicture at the bitmap's memory.
    void AttachConvertedPicture();
    // Gives a context the colorimetry set for YUV pictures (when one is set and the format is YUV).
    bool ApplyColorimetry(SwsContext* Context, int YUVFormat, bool ToBitmap, int Width, int Height);

    int FPixFmt;
    int FBitsPixel = 32;
    int FSwsFlags;
    TBitmap FBitmap;
    TAVPicture FConvertedPicture;
    TAVPicture FCurrentPicture;
    TCurrent FCurrent = cpNone;
    int FPictureWidth = 0;
    int FPictureHeight = 0;
    bool FColorimetrySet = false;
    int FMatrix = 2;
    bool FFullRange = false;
    SwsContext* FToBitmapContext = nullptr;
    SwsContext* FFromBitmapContext = nullptr;
    std::string FLastErrorText;
};

}  // namespace corvane
