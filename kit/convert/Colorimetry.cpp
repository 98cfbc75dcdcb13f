/*
 * Settles how a frame's YUV numbers are to be read and passes that on to the scaling library.
 * FrameColorimetry builds a TColorimetry from a frame, with ResolveMatrix and IsFullRangeFormat
 * filling in for its tags, and the later functions take that struct. RGBToYUV and YUVToRGB work
 * out single colours from MatrixWeights without a scaler, while ApplyColorimetry changes the
 * scaler context it is given. Nothing is remembered between calls.
 */
#include "convert/Colorimetry.h"

#include <algorithm>
#include <cmath>

#include "base/AVUtilStubs.h"
#include "base/SwScaleStubs.h"

namespace corvane {

// Unspecified and RGB tags take the size rule too. So 1280x544 gives BT.709 by its width alone,
// while 720x576 stays at BT470BG, since 576 is not above the limit.
AVColorSpace ResolveMatrix(AVColorSpace Matrix, int Width, int Height) {
    switch (Matrix) {
        case AVCOL_SPC_BT709:
        case AVCOL_SPC_FCC:
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_SMPTE240M:
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return Matrix;
        default:
            return Width >= 1280 || Height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
    }
}

bool IsFullRangeFormat(AVPixelFormat Format) {
    switch (Format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return false;
    }
}

TColorimetry FrameColorimetry(const AVFrame* Frame) {
    TColorimetry C;
    C.Matrix = ResolveMatrix(Frame->colorspace, Frame->width, Frame->height);
    C.FullRange = Frame->color_range == AVCOL_RANGE_JPEG ||
                  IsFullRangeFormat(static_cast<AVPixelFormat>(Frame->format));
    // A location outside the library's list counts as unset. The fallback reads C.FullRange, so
    // the range has to be settled first.
    if (Frame->chroma_location > AVCHROMA_LOC_UNSPECIFIED && Frame->chroma_location < AVCHROMA_LOC_NB)
        C.ChromaLocation = Frame->chroma_location;
    else
        C.ChromaLocation = C.FullRange ? AVCHROMA_LOC_CENTER : AVCHROMA_LOC_LEFT;
    return C;
}

void ChromaPosition(AVChromaLocation Location, int& X, int& Y) {
    // Left, centre, top left, top, bottom left, bottom: the libraries' order.
    const int Pos = Location > AVCHROMA_LOC_UNSPECIFIED && Location < AVCHROMA_LOC_NB ? Location - 1 : 0;
    // Bit 0 of Pos picks the column. The row needs the exclusive or because the order is middle,
    // top, bottom: Pos 0 gives (0 ^ 1) * 128 = 128, Pos 2 gives (1 ^ 1) * 128 = 0 and Pos 4 gives
    // (2 ^ 0) * 128 = 256.
    X = (Pos & 1) * 128;
    Y = ((Pos >> 1) ^ (Pos < 4)) * 128;
}

void MatrixWeights(AVColorSpace Matrix, double& Kr, double& Kb) {
    switch (Matrix) {
        case AVCOL_SPC_BT709:
            Kr = 0.2126, Kb = 0.0722;
            break;
        case AVCOL_SPC_FCC:
            Kr = 0.30, Kb = 0.11;
            break;
        case AVCOL_SPC_SMPTE240M:
            Kr = 0.212, Kb = 0.087;
            break;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            Kr = 0.2627, Kb = 0.0593;
            break;
        default:
            Kr = 0.299, Kb = 0.114;
            break;
    }
}

namespace {

int Clip8(double V) {
    return std::clamp(static_cast<int>(std::lround(V)), 0, 255);
}

}  // namespace

// Limited-range BT.601 red (255, 0, 0) has L = 0.299, Pb = -0.169 and Pr = 0.5, which gives Y =
// 81, U = 90, V = 240.
void RGBToYUV(const TColorimetry& C, int R, int G, int B, int& Y, int& U, int& V) {
    double Kr, Kb;
    MatrixWeights(C.Matrix, Kr, Kb);
    const double L = (Kr * R + (1 - Kr - Kb) * G + Kb * B) / 255.0;
    // The divisors bring both differences into -0.5..0.5. At full range pure red then puts V at
    // about 255.5, which Clip8 holds at 255.
    const double Pb = (B / 255.0 - L) / (2 * (1 - Kb)), Pr = (R / 255.0 - L) / (2 * (1 - Kr));
    const double YScale = C.FullRange ? 255 : 219, CScale = C.FullRange ? 255 : 224;
    Y = Clip8((C.FullRange ? 0 : 16) + YScale * L);
    U = Clip8(128 + CScale * Pb);
    V = Clip8(128 + CScale * Pr);
}

void YUVToRGB(const TColorimetry& C, int Y, int U, int V, int& R, int& G, int& B) {
    double Kr, Kb;
    MatrixWeights(C.Matrix, Kr, Kb);
    const double YScale = C.FullRange ? 255 : 219, CScale = C.FullRange ? 255 : 224;
    const double L = (Y - (C.FullRange ? 0 : 16)) / YScale;
    const double Pb = (U - 128) / CScale, Pr = (V - 128) / CScale;
    const double Red = L + 2 * (1 - Kr) * Pr, Blue = L + 2 * (1 - Kb) * Pb;
    // Green has no difference signal of its own. It is what remains of L once the weighted red and
    // blue are taken out.
    const double Green = (L - Kr * Red - Kb * Blue) / (1 - Kr - Kb);
    R = Clip8(255 * Red);
    G = Clip8(255 * Green);
    B = Clip8(255 * Blue);
}

// Formats without a descriptor, palettes and hardware surfaces all give false.
bool IsYUVFormat(AVPixelFormat Format) {
    const AVPixFmtDescriptor* D = av::av_pix_fmt_desc_get(Format);
    return D && !(D->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL));
}

int ApplyColorimetry(SwsContext* Context, const TColorimetry* Source, const TColorimetry* Dest) {
    // The tables of RGB sides are not read; the default one stands in.
    const int* SourceTable = av::sws_getCoefficients(Source ? Source->Matrix : SWS_CS_DEFAULT);
    const int* DestTable = av::sws_getCoefficients(Dest ? Dest->Matrix : SWS_CS_DEFAULT);
    const int SourceFull = Source ? Source->FullRange : 1;
    const int DestFull = Dest ? Dest->FullRange : 1;
    // Set again only when it changes: the scaler recomputes its tables each time.
    int *InvTable = nullptr, *Table = nullptr;
    int SrcRange = 0, DstRange = 0, Brightness = 0, Contrast = 0, Saturation = 0;
    // The result has to be tested first, because after a failure the two table pointers may still
    // be null. InvTable belongs to the source side and Table to the destination.
    if (av::sws_getColorspaceDetails(Context, &InvTable, &SrcRange, &Table, &DstRange, &Brightness, &Contrast,
                                     &Saturation) >= 0 &&
        std::equal(SourceTable, SourceTable + 4, InvTable) && SrcRange == SourceFull &&
        std::equal(DestTable, DestTable + 4, Table) && DstRange == DestFull)
        return 0;
    // Zero brightness, with contrast and saturation at 1.0 in 16.16 fixed point, leaves the
    // picture's levels alone.
    return av::sws_setColorspaceDetails(Context, SourceTable, SourceFull, DestTable, DestFull, 0, 1 << 16,
                                        1 << 16);
}

}  // namespace corvane
