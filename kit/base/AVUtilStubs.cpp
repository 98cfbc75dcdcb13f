/*
 * Defines the utility library's binding and turns timestamps and error codes into text.
 */
#include "base/AVUtilStubs.h"

#include <cstdio>

CORVANE_DEFINE_BINDING(AVUtil, CORVANE_AVUTIL_ENTRIES)

namespace corvane {

std::string TimestampText(int64_t Timestamp) {
    return Timestamp == AV_NOPTS_VALUE ? "NOPTS" : std::to_string(Timestamp);
}

std::string TimestampTimeText(int64_t Timestamp, AVRational TimeBase) {
    if (Timestamp == AV_NOPTS_VALUE) return "NOPTS";
    char Buf[64];
    // Converting to double first keeps fractions: 135000 at 1/90000 gives "1.5".
    std::snprintf(Buf, sizeof Buf, "%.6g", static_cast<double>(Timestamp) * TimeBase.num / TimeBase.den);
    return Buf;
}

std::string LibraryErrorText(int ErrorCode) {
    char Buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    // An unbound entry point or a code without a description falls through to the numbered text.
    if (av::av_strerror && av::av_strerror(ErrorCode, Buf, sizeof Buf) == 0) return Buf;
    std::snprintf(Buf, sizeof Buf, "Error number %d occurred", ErrorCode);
    return Buf;
}

}  // namespace corvane
