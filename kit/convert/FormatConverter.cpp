/*
 * Converts pictures between library pixel formats and the bitmap the converter owns, in both
 * directions. ConvertToBitmap has to come first: it records the picture's size and leaves FCurrent
 * at cpCaller when the caller's planes already have the bitmap's layout, or at cpConverted when
 * the scaler wrote into the bitmap's memory. CopyToBitmap, CopyFromBitmap and ConvertFromBitmap
 * work on that current picture and assert when there is none. A change of depth drops it through
 * Reset. Each direction keeps its own scaler context between calls, freed by the destructor.
 */
#include <corvane/FFLoad.h>
#include <corvane/Format.h>
#include <corvane/FormatConverter.h>

#include <cstring>

#include "base/AVUtilStubs.h"
#include "base/SwScaleStubs.h"
#include "convert/Colorimetry.h"
#include "convert/FramePicture.h"
#include "platform/Assert.h"

namespace corvane {

namespace {

// Ties a bitmap depth to the bitmap's format and to the library format with the same byte layout.
// The three must agree, since rows are copied between the two without conversion.
struct TDepth {
    int BitsPixel;
    TPixelFormat BitmapFormat;
    AVPixelFormat PixFmt;
};

// The 15- and 16-bit bitmaps keep red in the high bits, as BMP files and
// toolkit images do: the library calls that layout RGB (its BGR ones put blue there).
const TDepth Depths[] = {
    {8, pf8bit, AV_PIX_FMT_BGR8},    {15, pf15bit, AV_PIX_FMT_RGB555LE}, {16, pf16bit, AV_PIX_FMT_RGB565LE},
    {24, pf24bit, AV_PIX_FMT_BGR24}, {32, pf32bit, AV_PIX_FMT_BGRA},
};

const TDepth* FindDepth(int BitsPixel) {
    for (const TDepth& D : Depths)
        if (D.BitsPixel == BitsPixel) return &D;
    return nullptr;
}

// Needs a depth from the table, as the null of FindDepth is not tested here. SetBitsPixel keeps to
// this by refusing other values before storing them.
TPixelFormat BitmapFormatOf(int BitsPixel) {
    return FindDepth(BitsPixel)->BitmapFormat;
}

// A copy or conversion without a current picture is a programming error. (The
// message is built only on failure: this runs for every picture.)
void RequireCurrentPicture(bool Present) {
    if (!Present) Assert(false, "No current picture", "Src/FFUtils");
}

void FreeContext(SwsContext*& Context) {
    // The scaling library may have been unloaded before the converter goes.
    if (Context && av::sws_freeContext) av::sws_freeContext(Context);
    Context = nullptr;
}

// PictureOfFrame copies AV_NUM_DATA_POINTERS planes into the kit's descriptor, so the two counts
// must stay equal.
static_assert(PicturePlaneCount == AV_NUM_DATA_POINTERS);
// The kit's format numbers are cast straight to AVPixelFormat in the conversions, so their values
// have to match the library's.
static_assert(PixelFormatYUV420P == AV_PIX_FMT_YUV420P && PixelFormatNone == AV_PIX_FMT_NONE);

}  // namespace

// The result holds bare pointers and no reference, so the frame's buffers must outlive its use.
TAVPicture PictureOfFrame(const AVFrame* Frame) {
    TAVPicture P;
    for (int I = 0; I < AV_NUM_DATA_POINTERS; ++I) {
        P.data[I] = Frame->data[I];
        P.linesize[I] = Frame->linesize[I];
    }
    return P;
}

TFormatConverter::TFormatConverter() : FPixFmt(AV_PIX_FMT_BGRA), FSwsFlags(SWS_BICUBIC) {
    Reset();
}

TFormatConverter::~TFormatConverter() {
    FreeContext(FToBitmapContext);
    FreeContext(FFromBitmapContext);
}

// A refused depth throws before anything changes. An accepted new one goes through Reset, so
// ConvertToBitmap must run again before a copy.
void TFormatConverter::SetBitsPixel(int Value) {
    if (Value == FBitsPixel) return;
    if (!FindDepth(Value)) throw EConverterError(Format("Invalid BitsPixel %d", Value));
    FBitsPixel = Value;
    Reset();
}

// Only stores the wish. The matrix is resolved at each conversion, because an unspecified one
// depends on the picture's size.
void TFormatConverter::SetYUVColorimetry(int Matrix, bool FullRange) {
    FColorimetrySet = true;
    FMatrix = Matrix;
    FFullRange = FullRange;
}

// True also means that there was nothing to apply: without SetYUVColorimetry, or with a format
// that is not YUV, the scaler keeps its own settings. ToBitmap decides which side is YUV, and the
// bitmap's side is passed as null, meaning RGB.
bool TFormatConverter::ApplyColorimetry(SwsContext* Context, int YUVFormat, bool ToBitmap, int Width,
                                        int Height) {
    const auto Format = static_cast<AVPixelFormat>(YUVFormat);
    if (!FColorimetrySet || !IsYUVFormat(Format)) return true;
    TColorimetry C;
    C.Matrix = ResolveMatrix(static_cast<AVColorSpace>(FMatrix), Width, Height);
    // A "J" format is full range by definition, even when the caller asked for limited.
    C.FullRange = FFullRange || IsFullRangeFormat(Format);
    const int Result = ToBitmap ? corvane::ApplyColorimetry(Context, &C, nullptr)
                                : corvane::ApplyColorimetry(Context, nullptr, &C);
    return Result >= 0;
}

void TFormatConverter::Reset() {
    FCurrent = cpNone;
    FConvertedPicture = TAVPicture();
    const TDepth* D = FindDepth(FBitsPixel);
    FPixFmt = D->PixFmt;
    FBitmap.SetPixelFormat(D->BitmapFormat);
}

bool TFormatConverter::Fail(const std::string& Text) {
    FLastErrorText = Text;
    return false;
}

// Address and stride are read from the bitmap anew at each use, because its memory may have been
// replaced since the last conversion.
void TFormatConverter::AttachConvertedPicture() {
    FConvertedPicture = TAVPicture();
    FConvertedPicture.data[0] = FBitmap.Bits();
    FConvertedPicture.linesize[0] = FBitmap.Stride();
}

bool TFormatConverter::BitmapMatches() const {
    return FBitmap.Width() == FPictureWidth && FBitmap.Height() == FPictureHeight &&
           FBitmap.PixelFormat() == BitmapFormatOf(FBitsPixel);
}

bool TFormatConverter::ConvertToBitmap(const TAVPicture& APicture, int APixFmt, bool ACopy, int AHeight,
                                       int AWidth) {
    if (AWidth <= 0 || AHeight <= 0) {
        FCurrent = cpNone;
        return Fail("Cannot initialize the toRGB conversion context");
    }
    // The application may have changed the depth of the bitmap it was handed.
    FBitmap.SetPixelFormat(BitmapFormatOf(FBitsPixel));
    FBitmap.SetSize(AWidth, AHeight);
    FPictureWidth = AWidth;
    FPictureHeight = AHeight;

    // A BGRA picture of 640x480 whose linesize equals the stride of a 32-bit bitmap is used as it
    // lies; one of 641 columns, or with padded lines, goes through the scaler. The stride test
    // also matters to the row copies, which move a full stride per row.
    const bool Needed =
        APixFmt != FPixFmt || (AWidth & 1) || (AHeight & 1) || APicture.linesize[0] != FBitmap.Stride();
    if (!Needed) {
        // Only the descriptor is kept, so the caller's planes must stay valid for later copies.
        // Without ACopy the bitmap does not hold this picture until CopyToBitmap is called.
        FCurrentPicture = APicture;
        FCurrent = cpCaller;
        return ACopy ? CopyToBitmap() : true;
    }

    FFLoader.CheckLibs({libSwScale});
    // The library returns the old context when the parameters match and otherwise frees it and
    // makes a new one, so the result must replace the field, even when it is null.
    FToBitmapContext =
        av::sws_getCachedContext(FToBitmapContext, AWidth, AHeight, AVPixelFormat(APixFmt), AWidth, AHeight,
                                 AVPixelFormat(FPixFmt), FSwsFlags, nullptr, nullptr, nullptr);
    if (!FToBitmapContext || !ApplyColorimetry(FToBitmapContext, APixFmt, true, AWidth, AHeight)) {
        FCurrent = cpNone;
        return Fail("Cannot initialize the toRGB conversion context");
    }
    // The converted picture is written straight into the bitmap, whatever ACopy says.
    AttachConvertedPicture();
    const int Result = av::sws_scale(FToBitmapContext, APicture.data, APicture.linesize, 0, AHeight,
                                     FConvertedPicture.data, FConvertedPicture.linesize);
    // The bitmap may be partly overwritten by now, so no picture stays current.
    if (Result < 0) {
        FCurrent = cpNone;
        return Fail(LibraryErrorText(Result));
    }
    FCurrentPicture = FConvertedPicture;
    FCurrent = cpConverted;
    return true;
}

bool TFormatConverter::CopyToBitmap() {
    RequireCurrentPicture(FCurrent != cpNone);
    if (!BitmapMatches()) return Fail("The bitmap's size or depth changed since the picture was converted");
    if (FCurrent == cpConverted) {
        // The converted picture is the bitmap's memory.
        AttachConvertedPicture();
        FCurrentPicture = FConvertedPicture;
        return true;
    }
    for (int Row = 0; Row < FPictureHeight; ++Row)
        std::memcpy(FBitmap.ScanLine(Row),
                    FCurrentPicture.data[0] + ptrdiff_t(Row) * FCurrentPicture.linesize[0],
                    size_t(FBitmap.Stride()));
    return true;
}

// The reverse of CopyToBitmap: it writes the bitmap's rows into the caller's own planes. For a
// converted picture there is nothing to move, since drawing on the bitmap already changed it.
bool TFormatConverter::CopyFromBitmap() {
    RequireCurrentPicture(FCurrent != cpNone);
    if (!BitmapMatches()) return Fail("The bitmap's size or depth changed since the picture was converted");
    if (FCurrent == cpConverted) {
        AttachConvertedPicture();
        FCurrentPicture = FConvertedPicture;
        return true;
    }
    for (int Row = 0; Row < FPictureHeight; ++Row)
        std::memcpy(FCurrentPicture.data[0] + ptrdiff_t(Row) * FCurrentPicture.linesize[0],
                    FBitmap.ScanLine(Row), size_t(FBitmap.Stride()));
    return true;
}

// Reads the current picture, which after cpCaller is the caller's planes and not the bitmap.
// Changes drawn on the bitmap must then go through CopyFromBitmap first. The size has to equal the
// converted one, as nothing is scaled here.
bool TFormatConverter::ConvertFromBitmap(const TAVPicture& ADest, int APixFmt, int AHeight, int AWidth) {
    RequireCurrentPicture(FCurrent != cpNone);
    if (AWidth != FPictureWidth || AHeight != FPictureHeight)
        return Fail(Format("Picture size %dx%d differs from the converted picture's %dx%d", AWidth, AHeight,
                           FPictureWidth, FPictureHeight));
    if (FCurrent == cpConverted) {
        if (!BitmapMatches())
            return Fail("The bitmap's size or depth changed since the picture was converted");
        AttachConvertedPicture();
        FCurrentPicture = FConvertedPicture;
    }
    FFLoader.CheckLibs({libSwScale});
    FFromBitmapContext =
        av::sws_getCachedContext(FFromBitmapContext, AWidth, AHeight, AVPixelFormat(FPixFmt), AWidth, AHeight,
                                 AVPixelFormat(APixFmt), FSwsFlags, nullptr, nullptr, nullptr);
    if (!FFromBitmapContext || !ApplyColorimetry(FFromBitmapContext, APixFmt, false, AWidth, AHeight))
        return Fail("Cannot initialize the fromRGB conversion context");
    const int Result = av::sws_scale(FFromBitmapContext, FCurrentPicture.data, FCurrentPicture.linesize, 0,
                                     AHeight, ADest.data, ADest.linesize);
    if (Result < 0) return Fail(LibraryErrorText(Result));
    return true;
}

}  // namespace corvane
