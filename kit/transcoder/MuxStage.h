// The writing of one output file on a thread of its own.
//
// The run hands the stage the packets of the file's streams in the order it
// made them, their timestamps corrected and through the streams' bitstream
// filters, through a queue of a few entries; the stage gives them to the
// muxer, which interleaves them. The run writes the header before the stage
// starts and the trailer after it ended; while it lives nothing else writes
// the file: how far the file got travels back as its position, and the first
// failed write as its error. Each write is marked for the task's interrupt
// check, so that the write timeout and a stop hold as for the run's own writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "base/LibAVHolders.h"
#include "pipeline/StageQueue.h"
#include "transcoder/BlockingMarks.h"

namespace corvane {

class TMuxStage {
  public:
    // Muxer: an output whose header is written. Writes: where the stage marks each write.
    TMuxStage(AVFormatContext* Muxer, TBlockingMarks& Writes);
    // Ends the thread (what is queued is dropped) and waits for it.
    ~TMuxStage();
    TMuxStage(const TMuxStage&) = delete;
    TMuxStage& operator=(const TMuxStage&) = delete;

    // Queues Packet (its stream index set, its timestamps in the muxer
    // stream's time base), waiting while the queue is full. False, the packet
    // dropped, once a write failed: Error() tells why.
    bool Send(TPacketPtr Packet);
    // Writes what is queued and ends the thread. False when a write failed.
    bool Finish();
    // The library's code of the first failed write; 0 while none failed.
    int Error() const { return FError.load(); }
    // The bytes the file holds once what is queued is written (the muxer's
    // own additions to what is queued not counted); -1 when it writes no file.
    int64_t Position() const;

  private:
    void Run();

    AVFormatContext* const FMuxer;
    TBlockingMarks& FWrites;
    std::atomic<int> FError{0};
    std::atomic<int64_t> FWritten;         // the file's position after the latest write
    std::atomic<int64_t> FQueuedBytes{0};  // the payload queued and not yet written
    TStageQueue<TPacketPtr> FQueue;        // a null entry: the end

    std::jthread FThread;  // last: it starts once everything above exists
};

}  // namespace corvane
