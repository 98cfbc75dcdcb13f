// The reading of one input on a thread of its own.
//
//   input file ──▶ TReadStage ──▶ [back] ── packets (+ TPacketFacts note), "try again", End or Error ──▶ run
//
// The reader makes its messages itself: it has no stage before it, so it
// reads from its start (Open) until the input ends, it fails or it is
// cancelled, and sends each packet on in the order the demuxer gave them. The
// demuxer context is the stage's while it lives: the demuxer may add streams
// (and so move its list of streams), learn their start times or change their
// settings as it reads, so what the run needs of the context at a packet
// travels with the packet as its note (StreamFacts.h). An input that has
// nothing now says so with a message without data (TTryAgain) when nothing
// waits to be taken; the reader asks it again after a pause.
// Each blocking read is marked for the task's interrupt check, and a cancel
// of the stage cuts a read under way through the same callback. The
// protocols under the demuxer keep a copy of the callback the input was
// opened with, which looks at a marker of the input's own: the read is
// marked there too (Shared), so that the input's timeout holds however the
// reads of other inputs come and go.
//
// TReadFeed is the run's end of a reader: it starts it and turns its
// messages into the run's reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/LibAVHolders.h"
#include "pipeline/Stage.h"
#include "transcoder/StreamFacts.h"

namespace corvane {

// The note of a packet's message, and the "try again" note.
struct TPacketFacts {
    // The packet's stream (only its reader may look into it) and what it
    // was when the packet was read.
    AVStream* Stream = nullptr;
    TStreamFacts Facts;
    // The input's start time (µs) and the earliest start (µs) of its kept
    // sound and picture streams known then; AV_NOPTS_VALUE when unknown.
    int64_t FileStartTime = AV_NOPTS_VALUE;
    int64_t MainStartTime = AV_NOPTS_VALUE;
};
struct TTryAgain {};

// The task's check for a read under way since StartTime (INT64_MAX:
// none): non-zero cuts it (a stop request, a timeout).
using TInterruptCheck = std::function<int(std::atomic<int64_t>& StartTime)>;

class TReadStage : public TStage {
  public:
    // Input: an open demuxer context that nothing else uses while the stage
    // lives; its interrupt callback is the stage's until then. Shared (may be
    // null): where the callback the input was opened with looks for the read
    // under way; nothing else marks a read there meanwhile. Out: where the
    // packets go (the stage sends there alone).
    TReadStage(AVFormatContext* Input, TInterruptCheck Check, std::atomic<int64_t>* Shared,
               TMessageQueue& Out);
    // Cancels, cutting a read under way, waits for the thread and gives the
    // context its interrupt callback back.
    ~TReadStage() override;

  protected:
    // The whole reading.
    TStep Open() override;
    // Nothing comes before a reader.
    TStep Handle(TStageMessage&) override { return TStep::Leave; }

  private:
    static int InterruptCallback(void* Stage) noexcept;

    AVFormatContext* const FInput;
    const TInterruptCheck FCheck;
    std::atomic<int64_t>* const FShared;
    TMessageQueue& FOut;
    const AVIOInterruptCB FOldInterrupt;
    std::atomic<int64_t> FReadStart{INT64_MAX};  // the read under way began then
};

class TReadFeed {
  public:
    // One read of the run: a packet, or (Packet null) why none came.
    struct TRead : TPacketFacts {
        TPacketPtr Packet;
        // AVERROR(EAGAIN): the input has nothing now, ask again later; else
        // the end of the input (AVERROR_EOF or the read's error), which every
        // later call gives again.
        int Error = 0;
    };

    // Starts a reader of Input (see TReadStage). Capacity: packets read ahead at most.
    TReadFeed(AVFormatContext* Input, TInterruptCheck Check, std::atomic<int64_t>* Shared = nullptr,
              size_t Capacity = 8);
    // Stops the reader and waits for it.
    ~TReadFeed();
    TReadFeed(const TReadFeed&) = delete;
    TReadFeed& operator=(const TReadFeed&) = delete;

    // The next packet, waiting while the reader is still reading for it.
    TRead Next();
    // Ends the reading (from any thread): a read under way is cut, nothing
    // more is read, and Next gives the end (AVERROR_EXIT unless the run took
    // the input's end before).
    void Stop();

  private:
    TMessageQueue FBack;
    int FEndError = 0;  // the end the run took, given again at every later call
    TReadStage FStage;  // last: it goes first
};

}  // namespace corvane
