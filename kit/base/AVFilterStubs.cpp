/*
 * Defines the filter library's binding and queries buffer sinks through it.
 */
#include "base/AVFilterStubs.h"

#include <cstring>

#include "platform/Assert.h"

CORVANE_DEFINE_BINDING(AVFilter, CORVANE_AVFILTER_ENTRIES)

namespace corvane {

AVRational SinkFrameRate(const AVFilterContext* Sink) {
    // A null sink or filter fails before its name is compared.
    Assert(Sink && Sink->filter && std::strcmp(Sink->filter->name, "buffersink") == 0,
           "SinkFrameRate needs a buffersink", "Src/AVFilterStubs");
    return av::av_buffersink_get_frame_rate(Sink);
}

}  // namespace corvane
