// A library frame's planes as the kit's picture descriptor.
#pragma once

#include <corvane/FormatConverter.h>

#include "base/LibAV.h"

namespace corvane {

// The planes of a frame (no copy).
TAVPicture PictureOfFrame(const AVFrame* Frame);

}  // namespace corvane
