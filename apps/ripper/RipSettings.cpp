/*
 * Builds the rip's output options, choosing libfaac when the loaded libraries have it, otherwise
 * the built-in AAC encoder.
 */
#include "RipSettings.h"

#include "base/AVCodecStubs.h"

namespace corvane {

std::string RipOutputFileOptions() {
    const std::string Audio =
        av::avcodec_find_encoder_by_name("libfaac") ? "-c:a libfaac" : "-c:a aac -strict experimental";
    return Audio + " -b:a 128k -ar 44100" + " -c:v mpeg4 -s 320x240 -b:v 320k";
}

}  // namespace corvane
