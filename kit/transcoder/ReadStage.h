// The reading of one input on a thread of its own.
//
// The stage reads the input's packets ahead of the run and hands them over
// through a queue of a few entries, in the order the demuxer gave them. The
// demuxer context is the stage's while it lives: the demuxer may add streams
// (and so move its list of streams), learn their start times or change their
// settings as it reads, so what the run needs of the context at a packet
// travels with the packet (StreamFacts.h).
// Each blocking read is marked for the task's interrupt check, and a stop
// of the stage cuts a read under way through the same callback. The
// protocols under the demuxer keep a copy of the callback the input was
// opened with, which looks at a marker of the input's own: the read is
// marked there too (Shared), so that the input's timeout holds however the
// reads of other inputs come and go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/LibAVHolders.h"
#include "transcoder/StreamFacts.h"

namespace corvane {

class TReadStage {
  public:
    // One entry of the hand-over: a packet, or (Packet null) why none came.
    struct TRead {
        TPacketPtr Packet;
        // AVERROR(EAGAIN): the input has nothing now, ask again later; else
        // the end of the input (AVERROR_EOF or the read's error), which every
        // later call gives again.
        int Error = 0;
        // The packet's stream (only its reader may look into it) and what it
        // was when the packet was read.
        AVStream* Stream = nullptr;
        TStreamFacts Facts;
        // The input's start time (µs) and the earliest start (µs) of its kept
        // sound and picture streams known then; AV_NOPTS_VALUE when unknown.
        int64_t FileStartTime = AV_NOPTS_VALUE;
        int64_t MainStartTime = AV_NOPTS_VALUE;
    };
    // The task's check for a read under way since StartTime (INT64_MAX:
    // none): non-zero cuts it (a stop request, a timeout).
    using TInterruptCheck = std::function<int(std::atomic<int64_t>& StartTime)>;

    // Input: an open demuxer context that nothing else uses while the stage
    // lives; its interrupt callback is the stage's until then. Shared (may be
    // null): where the callback the input was opened with looks for the read
    // under way; nothing else marks a read there meanwhile.
    // Capacity: packets read ahead at most.
    TReadStage(AVFormatContext* Input, TInterruptCheck Check, std::atomic<int64_t>* Shared = nullptr,
               size_t Capacity = 8);
    // Stops, cutting a read under way, waits for the thread and gives the
    // context its interrupt callback back.
    ~TReadStage();
    TReadStage(const TReadStage&) = delete;
    TReadStage& operator=(const TReadStage&) = delete;

    // The next packet, waiting while the reader is still reading for it.
    TRead Next();
    // Ends the reading: a read under way is cut, nothing more is read, and
    // Next gives the end (AVERROR_EXIT unless the input ended before).
    void Stop();

  private:
    static int InterruptCallback(void* Stage) noexcept;
    void Run();
    // Waits for room in the queue and adds Read; false once the stage is stopped.
    bool Hand(TRead&& Read);
    void End(int Error);

    AVFormatContext* const FInput;
    const TInterruptCheck FCheck;
    std::atomic<int64_t>* const FShared;
    const size_t FCapacity;
    const AVIOInterruptCB FOldInterrupt;
    std::atomic<int64_t> FReadStart{INT64_MAX};  // the read under way began then
    std::atomic<bool> FStopping{false};

    std::mutex FLock;  // guards what follows
    std::condition_variable FChanged;
    std::deque<TRead> FReads;
    bool FAgain = false;  // the input said to try again, and nothing was read since
    bool FEnded = false;
    int FEndError = 0;

    std::jthread FThread;  // last: it starts once everything above exists
};

}  // namespace corvane
