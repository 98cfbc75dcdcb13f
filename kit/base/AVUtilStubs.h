// Entry points of the utility library.
#pragma once

#include <string>

#include "base/EntryLists.h"
#include "base/EntryPoints.h"
#include "base/LibAV.h"

CORVANE_DECLARE_BINDING(AVUtil, CORVANE_AVUTIL_ENTRIES)

namespace corvane {
// "NOPTS" for AV_NOPTS_VALUE, else the decimal timestamp.
std::string TimestampText(int64_t Timestamp);
// "NOPTS" for AV_NOPTS_VALUE, else the time in seconds printed with "%.6g".
std::string TimestampTimeText(int64_t Timestamp, AVRational TimeBase);
// The library's message for an error code (a bound replacement of av_err2str).
std::string LibraryErrorText(int ErrorCode);
}  // namespace corvane
