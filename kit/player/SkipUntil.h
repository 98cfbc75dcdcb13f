// What a decoder skips after an exact seek or a stream switch.
#pragma once

#include <atomic>

namespace corvane {

// A decoder drops what ends before Time (seconds, the stream's time) among the
// packets of queue serial Serial. Set by the demux thread, read and cleared by
// the decoder.
struct TSkipUntil {
    std::atomic<int> Serial{-1};
    std::atomic<double> Time{0};
    void Set(int ASerial, double ATime) {
        Time = ATime;
        Serial = ASerial;
    }
    bool Active(int PacketSerial) const { return Serial == PacketSerial; }
    void Clear() { Serial = -1; }
};

}  // namespace corvane
