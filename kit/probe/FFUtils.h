// Helpers shared by the probe, the player and the encoder: time texts.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

namespace corvane {

// A timestamp in microseconds (rescaled unless TimeBase is already 1/1000000); AV_NOPTS_VALUE stays.
int64_t TimeToMicroseconds(int64_t Time, AVRational TimeBase);
// "hh:mm:ss.zzz" of a microsecond value, 5000 µs added before the truncation to
// milliseconds; "N/A" for AV_NOPTS_VALUE.
std::string DurationText(int64_t Microseconds);
std::string DurationText(int64_t Time, AVRational TimeBase);
// ", %3.2f %s", ", %1.0f %s" or ", %1.0fk %s" of a rate, by how round it is.
std::string RateText(double Rate, const char* Unit);
// "s.uuuuuu" of a timestamp; empty for AV_NOPTS_VALUE.
std::string StartText(int64_t Time, AVRational TimeBase);

}  // namespace corvane
