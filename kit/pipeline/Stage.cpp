#include "pipeline/Stage.h"

#include <utility>

#include "platform/Assert.h"

namespace corvane {

TStageMessage TStageMessage::Copy() const {
    TStageMessage Message;
    Message.Kind = Kind;
    Message.Serial = Serial;
    Message.Error = Error;
    Message.Reason = Reason;
    Message.Note = Note;
    if (Packet) Message.Packet.reset(av::av_packet_clone(Packet.get()));
    if (Frame) Message.Frame.reset(av::av_frame_clone(Frame.get()));
    return Message;
}

TStage::TStage(std::string Name, size_t Capacity)
    : FName(std::move(Name)), FOwnInput(Capacity), FInput(&FOwnInput) {}

TStage::TStage(std::string Name, TMessageQueue& Input)
    : FName(std::move(Name)), FOwnInput(1), FInput(&Input) {}

// A thread still running here would call into the derived part, which is gone:
// std::thread ends the program when it is destroyed unjoined, which is right.
TStage::~TStage() = default;

void TStage::Start() {
    Assert(!FThread.joinable(), "a stage starts once", "Stage");
    FThread = std::thread([this] { Run(); });
}

void TStage::Join() {
    if (FThread.joinable()) FThread.join();
}

void TStage::Run() {
    if (Open() == TStep::Continue) {
        while (std::optional<TStageMessage> Message = FInput->Pop())
            if (Handle(*Message) == TStep::Leave) break;
    }
    // Nobody takes what is sent to a stage that left: a sender waiting for
    // room, or one that comes later, learns it at once.
    FInput->Close();
    Close();
}

bool TStage::Send(TStageMessage&& Message) {
    if (FOutputs.empty()) return true;
    for (size_t I = 0; I + 1 < FOutputs.size(); ++I) {
        TStageMessage Copy = Message.Copy();
        if ((Message.Packet && !Copy.Packet) || (Message.Frame && !Copy.Frame)) {
            Fail(AVERROR(ENOMEM), FName + ": out of memory");
            return false;
        }
        if (!FOutputs[I]->Push(std::move(Copy))) return false;
    }
    return FOutputs.back()->Push(std::move(Message));
}

TStage::TStep TStage::Fail(int Error, std::string Reason) {
    if (FError == 0) {
        FError = Error;
        FReason = Reason;
        for (TMessageQueue* Output : FOutputs) Output->Push(TStageMessage::Failure(Error, Reason));
    }
    return TStep::Leave;
}

}  // namespace corvane
