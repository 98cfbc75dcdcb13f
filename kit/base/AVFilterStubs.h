// Entry points of the filter library.
#pragma once

#include "base/EntryLists.h"
#include "base/EntryPoints.h"
#include "base/LibAV.h"

CORVANE_DECLARE_BINDING(AVFilter, CORVANE_AVFILTER_ENTRIES)

namespace corvane {
// The frame rate of a buffer sink's input. The filter must be a "buffersink".
AVRational SinkFrameRate(const AVFilterContext* Sink);
}  // namespace corvane
