/*
 * Wraps packets, flushes and ends as stage messages stamped with the current serial, and hands
 * them from the reader to the decoder. The queue begins closed, so Start must come before the
 * first Put.
 */
#include "player/PacketQueue.h"

#include <cstdint>
#include <new>

namespace corvane {

namespace {

TQueueLoad Weight(const TStageMessage& Message) {
    const int64_t Payload = Message.Packet ? Message.Packet->size : 0;
    return TQueueLoad{Payload + static_cast<int64_t>(sizeof(TStageMessage)),
                      Message.Packet ? Message.Packet->duration : 0};
}

}  // namespace

TPacketQueue::TPacketQueue() : FQueue(SIZE_MAX, Weight) {
    FQueue.Close();  // aborted until started
}

void TPacketQueue::Start() {
    FQueue.Open();
    // The serial rises before the Flush is made, so the Flush and the packets after it share the
    // new number; the first Start gives 1.
    FQueue.Push(TStageMessage::Flush(++FSerial));
}

bool TPacketQueue::Put(AVPacket* Packet) {
    if (!Packet->data && Packet->size == 0) {
        av::av_packet_unref(Packet);
        return true;
    }
    TPacketPtr Own(av::av_packet_alloc());
    if (!Own) {
        av::av_packet_unref(Packet);
        return false;
    }
    av::av_packet_move_ref(Own.get(), Packet);
    return FQueue.Push(TStageMessage::Of(std::move(Own), FSerial));
}

bool TPacketQueue::PutEnd() {
    return FQueue.Push(TStageMessage::End(FSerial));
}

int TPacketQueue::Get(TStageMessage& Message, bool Block) {
    std::optional<TStageMessage> Got = Block ? FQueue.Pop() : FQueue.TryPop();
    // An empty result from TryPop can mean empty or aborted, so Closed decides between 0 and -1.
    if (!Got) return Block || FQueue.Closed() ? -1 : 0;
    Message = std::move(*Got);
    return 1;
}

void TPacketQueue::Flush() {
    FQueue.Discard();
}

void TPacketQueue::Abort() {
    FQueue.Close();
}

}  // namespace corvane
