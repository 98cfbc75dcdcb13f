// The filtering of a graph with one source and one sink on a thread of its own.
//
// The run hands the stage the decoded pictures (after the input hooks)
// through a queue of a few entries; the stage pushes each into the graph's
// source and gives back, in their order, the pictures the sink then has. The
// run takes them in its own thread, where the output hooks, the preview and
// the encoders see them. While the run waits for room in the queue it takes
// the pictures that come, so neither side can wait for the other for ever.
// The graph is the stage's while pictures are on their way through it; once
// the run settled the stage, the graph is the run's again until its next
// picture (to look at the sink's properties, to drain it, to build it anew).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/LibAVHolders.h"

namespace corvane {

class TFilterStage {
  public:
    // What the run does with a filtered picture (it may keep its own reference).
    using THandler = std::function<void(AVFrame* Frame)>;

    // Source and Sink: the buffer source and sink of a configured graph that
    // nothing else uses while pictures are on their way through it.
    TFilterStage(AVFilterContext* Source, AVFilterContext* Sink);
    // Ends the thread (what is queued either way is dropped) and waits for it.
    ~TFilterStage();
    TFilterStage(const TFilterStage&) = delete;
    TFilterStage& operator=(const TFilterStage&) = delete;

    // Queues Frame (null: the end of the source's pictures); while more than a
    // few wait to be filtered, hands the filtered pictures to Handle as they
    // come. Returns the first error of the source since the previous call, or 0.
    int Send(TFramePtr Frame, const THandler& Handle);
    // Hands every filtered picture ready now to Handle; how many.
    size_t TakeReady(const THandler& Handle);
    // Waits until every picture sent went through the graph and hands what
    // came out to Handle. The source's first error since the previous call, or 0.
    int Settle(const THandler& Handle);
    // Whether the end of the source's pictures was sent.
    bool EndSent() const { return FEndSent; }
    // Whether pictures are still on their way through the graph or waiting to be taken.
    bool Busy() const;

  private:
    void Run();
    // Pushes Frame (null: the end) into the source and queues what the sink has; false once the stage is
    // closed.
    bool Filter(AVFrame* Frame);
    // Takes the oldest filtered picture (Guard holds FLock) and hands it to Handle with the lock let go.
    void HandOldest(std::unique_lock<std::mutex>& Guard, const THandler& Handle);
    int TakeError();

    AVFilterContext* const FSource;
    AVFilterContext* const FSink;

    mutable std::mutex FLock;  // guards what follows
    std::condition_variable FChanged;
    std::deque<TFramePtr> FIn;   // a null entry: the end of the pictures
    std::deque<TFramePtr> FOut;  // filtered, to be taken
    int FPending = 0;            // entries queued or being filtered
    int FError = 0;
    bool FClosed = false;   // the run went: the thread leaves at once
    bool FEndSent = false;  // the run's side only

    std::jthread FThread;  // last: it starts once everything above exists
};

}  // namespace corvane
