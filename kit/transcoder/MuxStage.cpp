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
    : FMuxer(Muxer),
      FWrites(Writes),
      FWritten(Muxer->pb ? av::avio_seek(Muxer->pb, 0, SEEK_CUR) : -1),
      FQueue(QueuedPackets),
      FThread([this] { Run(); }) {}

TMuxStage::~TMuxStage() {
    FQueue.Close();
    if (FThread.joinable()) FThread.join();
}

bool TMuxStage::Send(TPacketPtr Packet) {
    if (FError.load() < 0) return false;
    const int Size = Packet->size;
    FQueuedBytes += Size;
    if (!FQueue.Push(std::move(Packet))) {
        FQueuedBytes -= Size;
        return false;
    }
    return FError.load() >= 0;
}

bool TMuxStage::Finish() {
    FQueue.Push(TPacketPtr());  // a stage that failed took its queue down already
    if (FThread.joinable()) FThread.join();
    return FError.load() >= 0;
}

int64_t TMuxStage::Position() const {
    const int64_t Written = FWritten.load();
    return Written < 0 ? Written : Written + FQueuedBytes.load();
}

void TMuxStage::Run() {
    while (std::optional<TPacketPtr> Packet = FQueue.Pop()) {
        if (!*Packet) break;
        const int Size = (*Packet)->size;
        int Ret;
        {
            TBlockingMarks::TCall Call(FWrites);
            Ret = av::av_interleaved_write_frame(FMuxer, Packet->get());
        }
        if (FMuxer->pb) FWritten = av::avio_seek(FMuxer->pb, 0, SEEK_CUR);
        FQueuedBytes -= Size;
        if (Ret < 0) {
            FError = Ret;
            // Whoever waits to queue a packet learns of it at once.
            FQueue.Close();
            break;
        }
    }
}

}  // namespace corvane
