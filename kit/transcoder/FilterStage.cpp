#include "transcoder/FilterStage.h"

#include "base/AVFilterStubs.h"
#include "base/AVUtilStubs.h"

namespace corvane {

namespace {
// Pictures the run may hand on ahead of the ones the graph gave back: enough
// to keep the graph busy while the run encodes, few enough that memory stays flat.
constexpr int PicturesAhead = 2;
// The stage's input never makes the run wait: it holds more than the run sends ahead.
constexpr size_t QueuedPictures = PicturesAhead + 2;
}  // namespace

// ---- The stage ----

TSinkFacts TSinkFacts::Of(AVFilterContext* Sink) {
    TSinkFacts Facts;
    if (!Sink) return Facts;
    Facts.TimeBase = av::av_buffersink_get_time_base(Sink);
    Facts.FrameRate = av::av_buffersink_get_frame_rate(Sink);
    return Facts;
}

TFilterStage::TFilterStage(TPictureGraph Graph, std::shared_ptr<const TPictureGraphRecipe> Recipe,
                           size_t Capacity)
    : TStage("picture filter", Capacity), FGraph(std::move(Graph)), FRecipe(std::move(Recipe)) {}

TFilterStage::~TFilterStage() {
    Cancel();
    Join();
}

TStage::TStep TFilterStage::Handle(TStageMessage& Message) {
    switch (Message.Kind) {
        case TMessageKind::FormatChange:
            if (const TPictureInput* In = Message.NoteAs<TPictureInput>(); In && FRecipe && !Rebuild(*In))
                return TStep::Leave;
            [[fallthrough]];
        case TMessageKind::Data:
            return Message.Frame && !Filter(std::move(Message.Frame)) ? TStep::Leave : TStep::Continue;
        case TMessageKind::End:
            if (!Filter(nullptr)) return TStep::Leave;
            Send(std::move(Message));
            return TStep::Leave;
        case TMessageKind::Flush:
            return Send(std::move(Message)) ? TStep::Continue : TStep::Leave;
        case TMessageKind::Error:
            Send(std::move(Message));
            return TStep::Leave;
    }
    return TStep::Continue;
}

bool TFilterStage::Rebuild(const TPictureInput& In) {
    // What the old graph gave went back after each picture; what it holds
    // besides goes with it, as a graph built anew for another format starts empty.
    const int Ret = FRecipe->Build(In, FGraph);
    if (Ret < 0) {
        // The report says why; the Error after it tells the run that nothing more comes.
        TStageMessage Done;
        Done.Note = TPictureDone{Ret, true};
        if (Send(std::move(Done))) Fail(Ret, "the graph could not be built for the new format");
        return false;
    }
    TStageMessage Facts = TStageMessage::FormatChange(nullptr);
    Facts.Note = TSinkFacts::Of(FGraph.Sink);
    return Send(std::move(Facts));
}

bool TFilterStage::Filter(TFramePtr Frame) {
    TPictureDone Report;
    // The source keeps no reference of the caller's: the frame is the stage's.
    const int Ret = av::av_buffersrc_add_frame_flags(FGraph.Source, Frame.get(), AV_BUFFERSRC_FLAG_PUSH);
    if (Ret < 0 && !(Frame == nullptr && Ret == AVERROR_EOF)) Report.Error = Ret;
    for (;;) {
        TFramePtr Out(av::av_frame_alloc());
        if (!Out) {
            if (Report.Error == 0) Report.Error = AVERROR(ENOMEM);
            break;
        }
        if (av::av_buffersink_get_frame_flags(FGraph.Sink, Out.get(), AV_BUFFERSINK_FLAG_NO_REQUEST) < 0)
            break;
        if (!Send(TStageMessage::Of(std::move(Out)))) return false;
    }
    TStageMessage Done;
    Done.Note = Report;
    return Send(std::move(Done));
}

// ---- The run's end ----

TFilterFeed::TFilterFeed(TPictureGraph Graph, std::shared_ptr<const TPictureGraphRecipe> Recipe)
    : FSink(TSinkFacts::Of(Graph.Sink)),
      FStage(std::make_unique<TFilterStage>(std::move(Graph), std::move(Recipe), QueuedPictures)) {
    FStage->SendTo(FBack);
    FStage->Start();
}

TFilterFeed::~TFilterFeed() {
    FStage->Cancel();
    FBack.Close();
    FStage->Join();
}

TPictureGraph TFilterFeed::GiveBack() {
    FStage->Cancel();
    FBack.Close();
    FStage->Join();
    FEnded = true;
    return FStage->TakeGraph();
}

bool TFilterFeed::TakeMessage(bool Wait, const THandler& Handle, size_t* Handed) {
    if (FEnded) return false;
    std::optional<TStageMessage> Message = Wait ? FBack.Pop() : FBack.TryPop();
    if (!Message) {
        if (Wait) FEnded = true;  // the stage went
        return false;
    }
    if (Message->Kind == TMessageKind::End || Message->Kind == TMessageKind::Error) {
        FEnded = true;
        if (Message->Kind == TMessageKind::Error && FError == 0) FError = Message->Error;
    } else if (Message->Frame) {
        if (Handed) ++*Handed;
        Handle(Message->Frame.get(), FSink);
    } else if (const auto* Sink = Message->NoteAs<TSinkFacts>()) {
        FSink = *Sink;  // the graph was built anew: its pictures follow
    } else if (const auto* Done = Message->NoteAs<TFilterStage::TPictureDone>()) {
        --FPending;
        if (Done->Error && FError == 0) FError = Done->Error;
        if (Done->GraphFailed) FGraphFailed = true;
    }
    return true;
}

int TFilterFeed::Send(TFramePtr Frame, const THandler& Handle) {
    return Queue(Frame ? TStageMessage::Of(std::move(Frame)) : TStageMessage::End(), Handle);
}

int TFilterFeed::SendNewFormat(TFramePtr Frame, const TPictureInput& In, const THandler& Handle) {
    TStageMessage Message = TStageMessage::FormatChange(std::move(Frame));
    Message.Note = In;
    return Queue(std::move(Message), Handle);
}

int TFilterFeed::Queue(TStageMessage Message, const THandler& Handle) {
    const bool End = Message.Kind == TMessageKind::End;
    if (FEndSent) {
        // After the end the source takes nothing more (a second end is no news).
        if (!End && FError == 0) FError = AVERROR_EOF;
    } else if (FStage->Input().Push(std::move(Message))) {
        ++FPending;
    } else if (FError == 0) {
        FError = AVERROR_EXIT;  // the stage went (it failed, and said why)
    }
    if (End) FEndSent = true;
    while (FPending > PicturesAhead && TakeMessage(true, Handle)) {
    }
    return TakeError();
}

size_t TFilterFeed::TakeReady(const THandler& Handle) {
    size_t Handed = 0;
    while (TakeMessage(false, Handle, &Handed)) {
    }
    return Handed;
}

int TFilterFeed::Settle(const THandler& Handle) {
    while (FPending > 0 && TakeMessage(true, Handle)) {
    }
    return TakeError();
}

int TFilterFeed::TakeError() {
    const int Error = FError;
    FError = 0;
    return Error;
}

}  // namespace corvane
