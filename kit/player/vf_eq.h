// "nativeeq": brightness and contrast of the luma plane.
#pragma once

#include <cstdint>

#include "player/NativeFilter.h"

namespace corvane {

class TNativeEq : public TNativeFilter {
  public:
    TNativeEq();

  protected:
    bool Installs(int Brightness, int Contrast, bool LiveCells) const override;
    void Process(AVFrame* Frame, int Brightness, int Contrast, int HShift, int VShift) override;
};

// The equalizer's luma transform of a Width x Height plane, from Source into
// Target (they may be the same), for brightness and contrast in -100..100.
void EqLumaTransform(const uint8_t* Source, int SourceStride, uint8_t* Target, int TargetStride, int Width,
                     int Height, int Brightness, int Contrast);

// The kit's stage always runs "nativeeq": true (Silent changes nothing).
bool register_eq_filter(bool Silent);

}  // namespace corvane
