// "nativehue": hue and saturation of the chroma planes.
#pragma once

#include <corvane/VideoFilters.h>

#include <cstdint>

#include "player/NativeFilter.h"

namespace corvane {

class TNativeHue : public TNativeFilter {
  public:
    TNativeHue();

  protected:
    bool Installs(int Hue, int Saturation, bool LiveCells) const override;
    void Process(AVFrame* Frame, int Hue, int Saturation, int HShift, int VShift) override;
};

// The hue transform of Width x Height chroma samples in place: rotates the
// colour by Hue × 180° / 100 and scales it by (Saturation + 100) / 100.
void HueChromaTransform(uint8_t* Cb, int CbStride, uint8_t* Cr, int CrStride, int Width, int Height, int Hue,
                        int Saturation);

// register_hue_filter: corvane/VideoFilters.h.

}  // namespace corvane
