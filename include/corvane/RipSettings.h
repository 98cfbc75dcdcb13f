// What every rip writes: the fixed audio and video settings of the MP4 file,
// shared by Discfold's window and `corvane rip`.
#pragma once

#include <corvane/Export.h>

#include <string>

namespace corvane {

/// The output option text of a rip: AAC sound at 128 kbit/s and 44100 Hz
/// ("libfaac" when the libraries have it, else the built-in "aac" encoder),
/// MPEG-4 pictures of 320x240 at 320 kbit/s. The libraries must be loaded.
CORVANE_EXPORT std::string RipOutputFileOptions();

/// The input option text of one title of a rip, given its "opendvd:" address:
/// a title with a subtitle track chosen has those subtitles drawn over its
/// pictures (an MP4 file cannot hold DVD subtitles as they are); other titles
/// need none.
CORVANE_EXPORT std::string RipInputFileOptions(const std::string& Address);

}  // namespace corvane
