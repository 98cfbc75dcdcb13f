// The writing of one output file on a thread of its own.
//
//   run ── packets ──▶ [input] TMuxStage ──▶ [reports] ── how far the file got ──▶ run
//
// The run sends the packets of the file's streams in the order it made them,
// their timestamps corrected and through the streams' bitstream filters; the
// stage gives them to the muxer, which interleaves them. The run writes the
// header before the stage starts and the trailer after it ended; while it
// lives nothing else writes the file. After each write the stage reports how
// far the file got (a Data message whose note is a TWritten), and the first
// failed write as an Error message, after which it leaves; End is passed on
// once everything before it is written. Each write is marked for the task's
// interrupt check, so that the write timeout and a stop hold as for the run's
// own writes.
#pragma once

#include <cstdint>

#include "base/LibAVHolders.h"
#include "pipeline/Stage.h"
#include "transcoder/BlockingMarks.h"

namespace corvane {

class TMuxStage : public TStage {
  public:
    // The note of a report: the file's position after a write, and the bytes of the packet written.
    struct TWritten {
        int64_t Position = -1;  // -1: the muxer writes no file
        int Bytes = 0;
    };

    // Muxer: an output whose header is written. Writes: where the stage marks each write.
    TMuxStage(AVFormatContext* Muxer, TBlockingMarks& Writes);
    ~TMuxStage() override;

  protected:
    TStep Handle(TStageMessage& Message) override;

  private:
    AVFormatContext* const FMuxer;
    TBlockingMarks& FWrites;
};

// The run's end of a file's muxing stage: it starts the stage, queues the
// packets for it, and keeps from the stage's reports how far the file got,
// all on the run's thread.
class TMuxFeed {
  public:
    TMuxFeed(AVFormatContext* Muxer, TBlockingMarks& Writes);
    // Ends the stage (what is queued is dropped) and waits for it.
    ~TMuxFeed();
    TMuxFeed(const TMuxFeed&) = delete;
    TMuxFeed& operator=(const TMuxFeed&) = delete;

    // Queues Packet (its stream index set, its timestamps in the muxer
    // stream's time base), waiting while the queue is full. False, the packet
    // dropped, once a write failed: Error() tells why.
    bool Send(TPacketPtr Packet);
    // Writes what is queued and ends the stage. False when a write failed.
    bool Finish();
    // The library's code of the first failed write the stage reported; 0 while none failed.
    int Error();
    // The bytes the file holds once what is queued is written (the muxer's
    // own additions to what is queued not counted); -1 when it writes no file.
    int64_t Position();

  private:
    // Takes the stage's reports so far.
    void TakeReports();

    TMessageQueue FReports{TMessageQueue::Unbounded};
    int64_t FWritten;          // the file's position after the latest write reported
    int64_t FQueuedBytes = 0;  // the payload queued and not yet reported written
    int FError = 0;
    TMuxStage FStage;  // last: it goes first
};

}  // namespace corvane
