// The decoding of one input stream on a thread of its own.
//
// The run reads the packets and hands them to the stage through a queue of a
// few entries; the stage decodes them and gives the pictures back through
// another one, in their order, each with what the decoder said about the
// stream at that moment (its rates and aspect ratio), so that the run never
// reads the decoder context while the decoder works on it. The run takes the
// pictures in its own thread, where the input hooks and the filter graphs see
// them. While the run waits, it takes the pictures that come: neither side
// can wait for the other for ever.
//
// A sound stage is used another way: its frames are small, so it keeps every
// frame a packet gives, and the run settles it (waits until the packet is
// decoded and takes its frames) before it gives the next packet or reads the
// stream's clock. Its frames are then taken while the decoder is idle, with
// the run's clock exactly where it was when the packet went to the stage.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/LibAVHolders.h"

namespace corvane {

// What the run knows of the decoder besides its pictures.
struct TDecoderFacts {
    AVRational FrameRate{0, 1};
    AVRational TimeBase{0, 1};
    int TicksPerFrame = 1;
    AVRational SampleAspectRatio{0, 1};

    static TDecoderFacts Of(const AVCodecContext* Decoder);
};

class TDecodeStage {
  public:
    // What the run does with a decoded picture (it may keep its own reference).
    using THandler = std::function<void(AVFrame* Frame, const TDecoderFacts& Facts)>;

    // Decoder: an open decoder whose context nothing else uses while the
    // stage lives. MostFrames: the decoded frames that may wait to be taken.
    explicit TDecodeStage(AVCodecContext* Decoder, size_t MostFrames = 2);
    // Ends the thread (what is queued either way is dropped) and waits for it.
    ~TDecodeStage();
    TDecodeStage(const TDecodeStage&) = delete;
    TDecodeStage& operator=(const TDecodeStage&) = delete;

    // Queues Packet; while more than a few packets wait to be decoded, hands
    // the next pictures to Handle as they come rather than letting the run
    // read further. Returns the decoder's last error since the previous call, or 0.
    int Send(TPacketPtr Packet, const THandler& Handle);
    // Hands the oldest picture that is ready to Handle; false when none is.
    bool TakeReady(const THandler& Handle);
    // Waits until every packet given was decoded and hands what came out to
    // Handle. With room for every frame of a packet (a sound stage), the
    // decoder is idle meanwhile: Handle may read and change its context.
    void Settle(const THandler& Handle);
    // Settle, when the stage is idle with frames waiting; false when it is not.
    bool TakeSettled(const THandler& Handle);
    // The decoder's last error since it was last asked, or 0.
    int TakeError();
    // The end of the stream: the decoder gives back what it holds, every
    // picture goes to Handle, and the thread ends. The last error, or 0.
    int Finish(const THandler& Handle);
    // What the decoder said about the stream after the latest packet it took.
    TDecoderFacts Facts() const;
    // Holds the decoder still (between two of its calls) while the run reads
    // its context, for example to build a graph again.
    std::unique_lock<std::mutex> HoldDecoder() { return std::unique_lock(FDecoderLock); }

  private:
    struct TDecoded {
        TFramePtr Frame;
        TDecoderFacts Facts;
    };
    void Run();
    // Sends Packet (null: the end) and queues what comes out; false once the stage is closed.
    bool Decode(const AVPacket* Packet);
    // Hands at most Most of the pictures queued now to Handle; how many it handed.
    size_t TakeFrames(const THandler& Handle, size_t Most);
    // Takes the oldest decoded frame (one must wait; Guard holds FLock) and
    // hands it to Handle with the lock let go.
    void HandOldest(std::unique_lock<std::mutex>& Guard, const THandler& Handle);
    // Hands every queued frame to Handle (Guard holds FLock and holds it again after).
    void HandAll(std::unique_lock<std::mutex>& Guard, const THandler& Handle);

    AVCodecContext* const FDecoder;
    const size_t FMostFrames;
    std::mutex FDecoderLock;  // held by the thread around each call into the decoder

    mutable std::mutex FLock;  // guards what follows
    std::condition_variable FChanged;
    std::deque<TPacketPtr> FPackets;  // a null entry: the end of the stream
    std::deque<TDecoded> FFrames;
    int FPending = 0;  // packets queued or being decoded (the end of the stream not counted)
    TDecoderFacts FFacts;
    int FError = 0;
    bool FClosed = false;  // the run went: the thread leaves at once
    bool FDone = false;    // the thread took the end of the stream and gave everything back

    std::jthread FThread;  // last: it starts once everything above exists
};

}  // namespace corvane
