// Converting the pictures that are shown: into the drawing surface's RGB at
// the size the picture takes on the screen, or into YUV of the matrix an
// overlay assumes. The scaling contexts are kept and built anew only when what
// they convert changes (the picture's size, format or colorimetry, the size it
// is shown at, the destination's format): a resize builds them once.
//
// A picture shown at another size is scaled as YUV first and turned into RGB
// at its new size: the scaling library's vector code does both steps faster
// than its one-step scaling into RGB.
//
// The scaling library's vector code writes whole blocks of pixels: up to 14
// pixels past a row's end (and so past the end of the last row) where the
// width is not a multiple of its block. The destination here is memory of
// others (the drawing surface's pixels, an overlay's planes) sized to the
// pixel, with other pixels beside the picture: the scaler writes into a
// picture of its own, with room past each row, and copies the rows out.
#pragma once

#include <cstdint>

#include "base/LibAVHolders.h"
#include "convert/Colorimetry.h"

namespace corvane {

class TPictureScaler {
  public:
    TPictureScaler() = default;
    ~TPictureScaler();
    TPictureScaler(const TPictureScaler&) = delete;
    TPictureScaler& operator=(const TPictureScaler&) = delete;

    // Frame (of Source's colorimetry) into the planes Dest (DestFormat, DestWidth × DestHeight): RGB at
    // full range, or YUV of DestYUV when it is given. False when no context can be built.
    bool Scale(const AVFrame* Frame, const TColorimetry& Source, uint8_t* const Dest[4],
               const int DestPitch[4], AVPixelFormat DestFormat, int DestWidth, int DestHeight,
               const TColorimetry* DestYUV, int64_t Flags);
    // Contexts built so far.
    int Builds() const { return FBuilds; }
    void Reset();

  private:
    struct TKey {
        int Width = 0, Height = 0;
        AVPixelFormat Format = AV_PIX_FMT_NONE;
        TColorimetry Source;
        int DestWidth = 0, DestHeight = 0;
        AVPixelFormat DestFormat = AV_PIX_FMT_NONE;
        bool DestYUV = false;
        TColorimetry Dest;
        int64_t Flags = 0;
        bool operator==(const TKey&) const = default;
    };
    bool Build(const TKey& Key);
    static SwsContext* MakeContext(int Width, int Height, AVPixelFormat Format, const TColorimetry& Source,
                                   int DestWidth, int DestHeight, AVPixelFormat DestFormat,
                                   const TColorimetry* Dest, int64_t Flags);

    SwsContext* FContext = nullptr;
    // The YUV scaling before the RGB conversion, and the picture between them.
    SwsContext* FResize = nullptr;
    TFramePtr FResized;
    // What the scaler writes, before it is copied to the destination.
    TFramePtr FOut;
    TKey FKey;
    int FBuilds = 0;
};

}  // namespace corvane
