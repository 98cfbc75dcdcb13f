#include <corvane/DVDAddress.h>
#include <corvane/RipSettings.h>

#include "base/AVCodecStubs.h"

namespace corvane {

std::string RipOutputFileOptions() {
    const std::string Audio =
        av::avcodec_find_encoder_by_name("libfaac") ? "-c:a libfaac" : "-c:a aac -strict experimental";
    return Audio + " -b:a 128k -ar 44100" + " -c:v mpeg4 -s 320x240 -b:v 320k";
}

std::string RipInputFileOptions(const std::string& Address) {
    dvd::TDVDAddress Title;
    std::string Error;
    if (!dvd::ParseDVDAddress(Address, Title, Error)) return {};
    // Without its pictures a title has nothing to draw its subtitles on.
    return Title.SubtitleID != 0 && !Title.DisableVideo ? "-burn_subtitles" : "";
}

}  // namespace corvane
