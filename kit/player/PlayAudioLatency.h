// What the sound device holds beyond SDL's own buffer: on a sound server the
// stream's buffer and the sink's latency, which SDL 1.2 does not report.
#pragma once

namespace corvane {

struct TPlayerCore;

// Starts following the latency of this process's sound on the device, into
// Core.DeviceLatency (µs; -1 while it is not known): how long the device
// plays what it holds before a block the callback has just written.
// BlockBytes: the size of one callback's block.
void StartAudioLatencyMonitor(TPlayerCore& Core, int SampleRate, int Channels, int BlockBytes);
void StopAudioLatencyMonitor(TPlayerCore& Core);

}  // namespace corvane
