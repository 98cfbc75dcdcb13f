// Stands in for the engine's run until it is merged in: a run fails at once
// with a message that says so. Removed when the run itself arrives.
#include "transcoder/FFmpeg.h"

namespace corvane {

void TCustomFFmpeg::Transcode() {
    FatalError("The transcoding run is not part of this build yet.");
}

}  // namespace corvane
