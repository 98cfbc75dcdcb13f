/*
 * Drops the hook and preview resources a task gathers, each pool together with its recorded size.
 */
#include "transcoder/FFmpeg.h"

#include "transcoder/Previewer.h"

namespace corvane {

void TCustomFFmpeg::ReleaseHookState() {
    ReleasePlugins(Plugins);
    FHookBuffer.reset();
    FHookBufferSize = 0;
    FPreProcessPool.reset();
    FPreProcessSize = 0;
    // Assigning an empty vector gives the memory back; clear() would keep the capacity.
    FAudioHookBuffer = std::vector<uint8_t>();
    {
        // SetPostFlagsLocked can free the previewer from the application's thread under this lock.
        TLock Guard(PreviewLock());
        Previewer.reset();
        LastPreviewTime = 0;
    }
}

}  // namespace corvane
