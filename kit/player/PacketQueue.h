// The packets of one stream from the reader to its decoder, as the engine's
// stage messages: Data (a packet), Flush (the decoder drops what it holds; what
// follows carries the new serial: a start, a seek, a switch of stream) and End
// (the input ended: the decoder gives out what it holds).
//
// The queue does not bound itself: the reader paces itself by the packets and
// bytes all the queues hold (PacketCount, ByteSize) and rests while they are
// full enough. One thread (the reader) puts, starts, flushes and aborts; the
// decoder of the stream gets; any thread reads the counts and the serial.
#pragma once

#include <atomic>

#include "pipeline/Stage.h"

namespace corvane {

class TPacketQueue {
  public:
    TPacketQueue();
    TPacketQueue(const TPacketQueue&) = delete;
    TPacketQueue& operator=(const TPacketQueue&) = delete;

    // Opens the queue (when aborted) and puts a Flush that opens the next serial.
    void Start();
    // Takes the packet's reference (the packet is left blank); false when the
    // queue is aborted or memory ran out (the packet is then unreferenced). A
    // packet with nothing in it is dropped: a decoder would read it as the end.
    bool Put(AVPacket* Packet);
    // The input ended: the decoder gives out what it holds.
    bool PutEnd();
    // 1 with the oldest message in Message, 0 when none is queued and Block is
    // false, -1 once the queue is aborted.
    int Get(TStageMessage& Message, bool Block);
    // Drops every queued message; the serial and the abort stay.
    void Flush();
    // Refuses puts and wakes the getter (who then gets -1) until the next Start.
    void Abort();

    // Messages queued (a Flush or an End counts as one).
    int PacketCount() const { return static_cast<int>(FQueue.Size()); }
    // Payload bytes queued and each message's own overhead; 0 only when empty.
    int ByteSize() const { return static_cast<int>(FQueue.Load().Bytes); }
    // The serial of the last Flush put.
    int Serial() const { return FSerial.load(); }
    bool Aborted() const { return FQueue.Closed(); }
    // The messages themselves, for the decoder stage that takes them (Get aside).
    TMessageQueue& Messages() { return FQueue; }

  private:
    TMessageQueue FQueue;
    std::atomic<int> FSerial{0};
};

}  // namespace corvane
