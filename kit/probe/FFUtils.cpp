/*
 * Converts stream timestamps to microseconds and renders them as text; both text functions that
 * take a time base go through TimeToMicroseconds.
 */
#include "probe/FFUtils.h"

#include <corvane/Format.h>

#include "base/AVUtilStubs.h"

namespace corvane {

int64_t TimeToMicroseconds(int64_t Time, AVRational TimeBase) {
    // AV_NOPTS_VALUE is a marker and not a time, so rescaling would turn it into a false one.
    if (Time == AV_NOPTS_VALUE || (TimeBase.num == 1 && TimeBase.den == AV_TIME_BASE)) return Time;
    return av::av_rescale_q(Time, TimeBase, AVRational{1, AV_TIME_BASE});
}

std::string DurationText(int64_t Microseconds) {
    if (Microseconds == AV_NOPTS_VALUE) return "N/A";
    // The added 5000 can carry into the seconds: 1995000 becomes 2000000 and prints 00:00:02.000.
    // Hours are not wrapped at 24.
    const int64_t U = Microseconds + 5000;
    const int64_t Seconds = U / 1000000;
    return Format("%.2d:%.2d:%.2d.%.3d", Seconds / 3600, (Seconds / 60) % 60, Seconds % 60,
                  (U % 1000000) / 1000);
}

std::string DurationText(int64_t Time, AVRational TimeBase) {
    return DurationText(TimeToMicroseconds(Time, TimeBase));
}

std::string StartText(int64_t Time, AVRational TimeBase) {
    if (Time == AV_NOPTS_VALUE) return {};
    const int64_t U = TimeToMicroseconds(Time, TimeBase);
    const int64_t Seconds = U / 1000000;
    const int64_t Remainder = U % 1000000;
    // A start between -1 and 0 s keeps its sign, which the quotient alone would lose.
    return Format("%s%d.%.6d", (U < 0 && Seconds == 0) ? "-" : "", Seconds,
                  Remainder < 0 ? -Remainder : Remainder);
}

}  // namespace corvane
