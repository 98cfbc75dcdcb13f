// The filtering of a graph with one source and one sink on a thread of its own.
//
//   run ── pictures, End ──▶ [input] TFilterStage ──▶ [back] ── filtered pictures, one report per picture,
//   End ──▶ run
//
// The run sends the decoded pictures (after the input hooks) as Data
// messages; the stage pushes each into the graph's source and sends back, in
// their order, the pictures the sink then has, then a report that the picture
// is done (a Data message without data whose note is a TPictureDone: the
// source's error for it, if any). On End the source ends, what the graph
// still gives goes back, then a report and End.
//
// TFilterFeed is the run's end of a stage: it counts the pictures on their
// way and hands the filtered ones to the run's handler in the run's thread,
// where the output hooks, the preview and the encoders see them. While more
// than a few pictures wait to be filtered the run takes what comes instead of
// sending more. The graph is the stage's from its first picture until the
// stage ended (the feed destroyed); then it is the run's again (to drain it,
// to ask its oldest source for more, to build it anew for pictures of
// another format, after which a new stage takes it).
#pragma once

#include <functional>
#include <memory>

#include "base/LibAVHolders.h"
#include "pipeline/Stage.h"

namespace corvane {

class TFilterStage : public TStage {
  public:
    // The note of the report that follows what each picture (and the end) gave.
    struct TPictureDone {
        int Error = 0;  // the source's error for the picture, or 0
    };

    // Source and Sink: the buffer source and sink of a configured graph that
    // nothing else uses while the stage lives. Capacity: the entries its input holds.
    TFilterStage(AVFilterContext* Source, AVFilterContext* Sink, size_t Capacity);
    ~TFilterStage() override;

  protected:
    TStep Handle(TStageMessage& Message) override;

  private:
    // Pushes Frame (null: the end) into the source, sends on what the sink
    // has, then the report; false once the run went.
    bool Filter(TFramePtr Frame);

    AVFilterContext* const FSource;
    AVFilterContext* const FSink;
};

// The run's end of a filter stage (see above); used by the run's thread alone.
class TFilterFeed {
  public:
    // What the run does with a filtered picture (it may keep its own reference).
    using THandler = std::function<void(AVFrame* Frame)>;

    TFilterFeed(AVFilterContext* Source, AVFilterContext* Sink);
    // Ends the stage (what is queued either way is dropped) and waits for it:
    // the graph is the run's again.
    ~TFilterFeed();
    TFilterFeed(const TFilterFeed&) = delete;
    TFilterFeed& operator=(const TFilterFeed&) = delete;

    // Queues Frame (null: the end of the source's pictures); while more than a
    // few wait to be filtered, hands the filtered pictures to Handle as they
    // come. Returns the first error of the source since it was last told, or 0.
    int Send(TFramePtr Frame, const THandler& Handle);
    // Hands every filtered picture ready now to Handle; how many.
    size_t TakeReady(const THandler& Handle);
    // Waits until every picture sent went through the graph and hands what
    // came out to Handle. The source's first error since it was last told, or 0.
    int Settle(const THandler& Handle);
    // Whether the end of the source's pictures was sent.
    bool EndSent() const { return FEndSent; }

  private:
    // Takes one message off the queue (waiting for it when Wait) and hands a
    // picture to Handle; false when none came (or the stage went).
    bool TakeMessage(bool Wait, const THandler& Handle, size_t* Handed = nullptr);
    int TakeError();

    TMessageQueue FBack{TMessageQueue::Unbounded};
    int FPending = 0;  // pictures sent whose report did not come back
    int FError = 0;
    bool FEndSent = false;
    bool FEnded = false;                   // End (or a failure) came back
    std::unique_ptr<TFilterStage> FStage;  // last: it goes first
};

}  // namespace corvane
