// The filtering of a graph with one picture source and one picture sink on a thread of its own.
//
//   run ── pictures, a new format, End ──▶ [input] TFilterStage ──▶ [back] ── filtered pictures,
//   one report per picture, the sink's facts after a rebuild, End ──▶ run
//
// The run sends the decoded pictures (after the input hooks) as Data
// messages; the stage pushes each into the graph's source and sends back, in
// their order, the pictures the sink then has, then a report that the picture
// is done (a Data message without data whose note is a TPictureDone: the
// source's error for it, if any). On End the source ends, what the graph
// still gives goes back, then a report and End.
//
// The first picture of another size or pixel format comes as a FormatChange
// whose note is a TPictureInput: the stage lets its graph go (what the sink
// had went back with the picture before), builds the graph anew from its
// TPictureGraphRecipe for that input, says what the new sink gives (a
// FormatChange without a picture, noted with TSinkFacts), then filters the
// picture. The recipe is made once, from the task's setup, before the stage
// starts: nothing of the task is read while the stage runs.
//
// TFilterFeed is the run's end of a stage: it counts the pictures on their
// way and hands the filtered ones to the run's handler in the run's thread,
// where the output hooks, the preview and the encoders see them. While more
// than a few pictures wait to be filtered the run takes what comes instead of
// sending more. The graph is the stage's from its start until the feed gives
// it back (GiveBack): then it is the run's again (to drain it, to ask its
// oldest source for more).
#pragma once

#include <functional>
#include <memory>

#include "base/LibAVHolders.h"
#include "pipeline/Stage.h"
#include "transcoder/PictureGraph.h"

namespace corvane {

class TFilterStage : public TStage {
  public:
    // The note of the report that follows what each picture (and the end) gave.
    struct TPictureDone {
        int Error = 0;             // the source's error for the picture, or 0
        bool GraphFailed = false;  // the graph could not be built for the picture's format
    };

    // Graph: a configured graph, the stage's from now on; Recipe: how to build
    // it for another input (none: it is not rebuilt). Capacity: the entries its input holds.
    TFilterStage(TPictureGraph Graph, std::shared_ptr<const TPictureGraphRecipe> Recipe, size_t Capacity);
    ~TFilterStage() override;

    // The graph, once the stage ended (after Join): empty when a rebuild failed.
    TPictureGraph TakeGraph() { return std::move(FGraph); }

  protected:
    TStep Handle(TStageMessage& Message) override;

  private:
    // Pushes Frame (null: the end) into the source, sends on what the sink
    // has, then the report; false once the run went.
    bool Filter(TFramePtr Frame);
    // Builds the graph anew for In and says what its sink gives; false once
    // the run went or the graph could not be built (the run was told).
    bool Rebuild(const TPictureInput& In);

    TPictureGraph FGraph;
    const std::shared_ptr<const TPictureGraphRecipe> FRecipe;
};

// The run's end of a filter stage (see above); used by the run's thread alone.
class TFilterFeed {
  public:
    // What the run does with a filtered picture (it may keep its own reference).
    // Sink: what the graph's sink gives at that picture.
    using THandler = std::function<void(AVFrame* Frame, const TSinkFacts& Sink)>;

    // Starts a stage on Graph (see TFilterStage).
    explicit TFilterFeed(TPictureGraph Graph, std::shared_ptr<const TPictureGraphRecipe> Recipe = nullptr);
    // Ends the stage (what is queued either way is dropped) and waits for it.
    ~TFilterFeed();
    TFilterFeed(const TFilterFeed&) = delete;
    TFilterFeed& operator=(const TFilterFeed&) = delete;

    // Queues Frame (null: the end of the source's pictures); while more than a
    // few wait to be filtered, hands the filtered pictures to Handle as they
    // come. Returns the first error of the source since it was last told, or 0.
    int Send(TFramePtr Frame, const THandler& Handle);
    // As Send, for the first picture of another format: the stage builds its
    // graph anew for In before it takes Frame.
    int SendNewFormat(TFramePtr Frame, const TPictureInput& In, const THandler& Handle);
    // Hands every filtered picture ready now to Handle; how many.
    size_t TakeReady(const THandler& Handle);
    // Waits until every picture sent went through the graph and hands what
    // came out to Handle. The source's first error since it was last told, or 0.
    int Settle(const THandler& Handle);
    // Whether the end of the source's pictures was sent.
    bool EndSent() const { return FEndSent; }
    // Whether the graph could not be built for a new format (the error was told).
    bool GraphFailed() const { return FGraphFailed; }
    // Ends the stage (what is queued is dropped) and gives its graph back to
    // the run: empty when it could not be rebuilt. The feed is done then.
    TPictureGraph GiveBack();

  private:
    // Takes one message off the queue (waiting for it when Wait) and hands a
    // picture to Handle; false when none came (or the stage went).
    bool TakeMessage(bool Wait, const THandler& Handle, size_t* Handed = nullptr);
    int TakeError();
    int Queue(TStageMessage Message, const THandler& Handle);

    TMessageQueue FBack{TMessageQueue::Unbounded};
    int FPending = 0;  // pictures sent whose report did not come back
    int FError = 0;
    bool FEndSent = false;
    bool FEnded = false;  // End (or a failure) came back
    bool FGraphFailed = false;
    TSinkFacts FSink;                      // what the sink gives now
    std::unique_ptr<TFilterStage> FStage;  // last: it goes first
};

}  // namespace corvane
