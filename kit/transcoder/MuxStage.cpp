#include "transcoder/MuxStage.h"

#include <cstdio>

#include "base/AVCodecStubs.h"
#include "base/AVFormatStubs.h"

namespace corvane {

namespace {
// Packets waiting for the muxer: enough that a write that takes a moment
// (a full buffer going to the disk) does not hold the encoders up, few enough
// that a size limit is not overshot by much.
constexpr size_t QueuedPackets = 16;
}  // namespace

TMuxStage::TMuxStage(AVFormatContext* Muxer, TBlockingMarks& Writes)
    : TStage("muxer", QueuedPackets), FMuxer(Muxer), FWrites(Writes) {}

TMuxStage::~TMuxStage() {
    Cancel();
    Join();
}

TStage::TStep TMuxStage::Handle(TStageMessage& Message) {
    if (Message.Kind != TMessageKind::Data) {
        const bool Flush = Message.Kind == TMessageKind::Flush;
        return Send(std::move(Message)) && Flush ? TStep::Continue : TStep::Leave;
    }
    if (!Message.Packet) return TStep::Continue;
    const int Size = Message.Packet->size;
    int Ret;
    {
        TBlockingMarks::TCall Call(FWrites);
        Ret = av::av_interleaved_write_frame(FMuxer, Message.Packet.get());
    }
    if (Ret < 0) return Fail(Ret, "av_interleaved_write_frame()");
    TStageMessage Report;
    Report.Note = TWritten{FMuxer->pb ? av::avio_seek(FMuxer->pb, 0, SEEK_CUR) : -1, Size};
    return Send(std::move(Report)) ? TStep::Continue : TStep::Leave;
}

TMuxFeed::TMuxFeed(AVFormatContext* Muxer, TBlockingMarks& Writes)
    : FWritten(Muxer->pb ? av::avio_seek(Muxer->pb, 0, SEEK_CUR) : -1), FStage(Muxer, Writes) {
    FStage.SendTo(FReports);
    FStage.Start();
}

TMuxFeed::~TMuxFeed() {
    FStage.Cancel();
    FStage.Join();
}

bool TMuxFeed::Send(TPacketPtr Packet) {
    TakeReports();
    if (FError < 0) return false;
    const int Size = Packet->size;
    FQueuedBytes += Size;
    if (!FStage.Input().Push(TStageMessage::Of(std::move(Packet)))) {
        FQueuedBytes -= Size;
        TakeReports();
        return false;
    }
    return FError >= 0;
}

bool TMuxFeed::Finish() {
    FStage.Input().Push(TStageMessage::End());  // a stage that failed took its input down already
    FStage.Join();
    TakeReports();
    return FError >= 0;
}

int TMuxFeed::Error() {
    TakeReports();
    return FError;
}

int64_t TMuxFeed::Position() {
    TakeReports();
    return FWritten < 0 ? FWritten : FWritten + FQueuedBytes;
}

void TMuxFeed::TakeReports() {
    while (std::optional<TStageMessage> Report = FReports.TryPop()) {
        if (Report->Kind == TMessageKind::Error && FError == 0) FError = Report->Error;
        if (const TMuxStage::TWritten* Written = Report->NoteAs<TMuxStage::TWritten>()) {
            FWritten = Written->Position;
            FQueuedBytes -= Written->Bytes;
        }
    }
}

}  // namespace corvane
