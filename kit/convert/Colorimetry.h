// How the values of a YUV picture are meant: the matrix that made them from
// RGB, whether they span the full 0..255 range or the limited one, and where
// the chroma samples sit. Frames say so themselves; what a frame leaves
// unsaid follows the libraries' rule.
#pragma once

#include "base/LibAV.h"

namespace corvane {

struct TColorimetry {
    // Always a matrix the scaling library knows (BT.709, BT.601, BT.2020, FCC, SMPTE 240M).
    AVColorSpace Matrix = AVCOL_SPC_BT470BG;
    bool FullRange = false;
    AVChromaLocation ChromaLocation = AVCHROMA_LOC_LEFT;
    bool operator==(const TColorimetry&) const = default;
};

// The matrix a picture of that size is taken to have when it says none (or
// one the scaling library does not know): BT.709 from 1280 wide or more than
// 576 lines up, BT.601 below.
AVColorSpace ResolveMatrix(AVColorSpace Matrix, int Width, int Height);
// Whether a pixel format is one of the full-range "J" formats.
bool IsFullRangeFormat(AVPixelFormat Format);
// A frame's colorimetry: its own tags, its format's range, the rules above;
// chroma sited left (MPEG) unless said otherwise, or centred (JPEG) for full range.
TColorimetry FrameColorimetry(const AVFrame* Frame);
// The chroma siting as the scaler's option values (1/256 of a luma sample).
void ChromaPosition(AVChromaLocation Location, int& X, int& Y);

// The red and blue weights (Kr, Kb) of a matrix's luma; BT.601's for others.
void MatrixWeights(AVColorSpace Matrix, double& Kr, double& Kb);
// One colour through a matrix and range and back, exactly (rounded, clipped to 0..255).
void RGBToYUV(const TColorimetry& C, int R, int G, int B, int& Y, int& U, int& V);
void YUVToRGB(const TColorimetry& C, int Y, int U, int V, int& R, int& G, int& B);

// Whether a pixel format holds YUV (or grey) values that a matrix turns into RGB.
bool IsYUVFormat(AVPixelFormat Format);
// Makes a scaler read YUV of Source (null: RGB) and write YUV of Dest (null:
// RGB, at full range). The scaler's own result.
int ApplyColorimetry(SwsContext* Context, const TColorimetry* Source, const TColorimetry* Dest);

}  // namespace corvane
