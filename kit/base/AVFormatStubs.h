// Entry points of the format library.
#pragma once

#include "base/EntryLists.h"
#include "base/EntryPoints.h"
#include "base/LibAV.h"

CORVANE_DECLARE_BINDING(AVFormat, CORVANE_AVFORMAT_ENTRIES)

namespace corvane {
// The current byte position of an I/O context.
int64_t StreamTell(AVIOContext* Context);
// Sample aspect ratio of a stream, falling back to the frame's or the codec parameters'.
AVRational GuessSampleAspectRatio(AVFormatContext* Format, AVStream* Stream, AVFrame* Frame);
}  // namespace corvane
