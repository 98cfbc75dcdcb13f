#include "player/PlayAudioLatency.h"

#include "player/PlayEngine.h"

namespace corvane {

void StartAudioLatencyMonitor(TPlayerCore& Core, int SampleRate, int Channels) {
    Core.DeviceLatency = -1;
}

void StopAudioLatencyMonitor(TPlayerCore& Core) {
    Core.DeviceLatency = -1;
}

}  // namespace corvane
