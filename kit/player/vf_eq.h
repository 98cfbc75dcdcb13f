// "nativeeq": brightness and contrast of the luma plane.
#pragma once

#include <corvane/VideoFilters.h>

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

// register_eq_filter and EqLumaTransform: corvane/VideoFilters.h.

}  // namespace corvane
