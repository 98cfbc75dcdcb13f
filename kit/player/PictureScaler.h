// Converting the pictures that are shown: into the drawing surface's RGB at
// the size the picture takes on the screen, or into YUV of the matrix an
// overlay assumes. One scaling context is kept and built anew only when what
// it converts changes (the picture's size, format or colorimetry, the size
// it is shown at, the destination's format): a resize builds it once.
#pragma once

#include <cstdint>

#include "base/LibAV.h"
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

    SwsContext* FContext = nullptr;
    TKey FKey;
    int FBuilds = 0;
};

}  // namespace corvane
