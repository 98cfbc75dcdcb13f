// The decoding of one input stream on a thread of its own.
//
//   run ── packets, End ──▶ [input] TDecodeStage ──▶ [back] ── frames, one report per packet, End ──▶ run
//
// The run sends the packets it read as Data messages; the stage decodes each
// and sends back, in their order, the frames it gave, each noted with what
// the decoder said about the stream at that moment (TDecoderFacts: its rates
// and aspect ratio), then a report that the packet is done (a Data message
// without data whose note is a TPacketDone: the decoder's error for it, and
// the facts after it). On End the decoder gives back what it holds, a last
// report follows, then End. So the run never reads the decoder context while
// the decoder works on it: what it needs of it travels with the messages.
//
// TDecodeFeed is the run's end of a stage: it counts the packets on their
// way, takes frames and reports off the queue in the run's thread, and hands
// the frames to the run's handler, where the input hooks and the filter
// graphs see them. Pictures are taken as they come, and while more than a
// few packets wait the run takes pictures instead of reading further. Sound
// is taken another way: its frames are small, so the feed keeps every frame
// of a packet until the packet's report came back, and the run takes them
// once the decoder is idle, with the run's clock exactly where it was when
// the packet went to the stage.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "base/LibAVHolders.h"
#include "pipeline/Stage.h"
#include "transcoder/StreamFacts.h"

namespace corvane {

class TDecodeStage : public TStage {
  public:
    // The note of the report that follows the frames of each packet (and of the end).
    struct TPacketDone {
        int Error = 0;  // the decoder's last error for the packet, or 0
        TDecoderFacts Facts;
    };

    // Decoder: an open decoder whose context nothing else uses while the
    // stage lives. Capacity: the entries its input queue holds. A FormatChange
    // without a packet, whose frame has no samples, tells a sound decoder the
    // format the run takes its sound in from now on: the stage sets its
    // context to it before the next packet.
    explicit TDecodeStage(AVCodecContext* Decoder, size_t Capacity);
    ~TDecodeStage() override;

  protected:
    TStep Handle(TStageMessage& Message) override;

  private:
    // Sends Packet (null: the end) and sends on what comes out, then the
    // packet's report; false once the run went.
    bool Decode(const AVPacket* Packet);
    // Sends on every frame the decoder has ready; false once the run went.
    bool ReceiveAll(int& Error);
    // Sets the context's sound format to Format's.
    void TakeSoundFormat(const AVFrame& Format);

    AVCodecContext* const FDecoder;
};

// The run's end of a decoder's stage (see above); used by the run's thread alone.
class TDecodeFeed {
  public:
    // What the run does with a decoded frame (it may keep its own reference).
    using THandler = std::function<void(AVFrame* Frame, const TDecoderFacts& Facts)>;

    // Starts a stage for Decoder. Sound: the frames of a packet are kept until its report came.
    TDecodeFeed(AVCodecContext* Decoder, bool Sound);
    // Ends the stage (what is queued either way is dropped) and waits for it.
    ~TDecodeFeed();
    TDecodeFeed(const TDecodeFeed&) = delete;
    TDecodeFeed& operator=(const TDecodeFeed&) = delete;

    // Queues Packet; while more than a few packets wait to be decoded, hands
    // the next pictures to Handle as they come rather than letting the run
    // read further. Returns the decoder's last error since it was last told, or 0.
    int Send(TPacketPtr Packet, const THandler& Handle);
    // Hands the oldest picture that is ready to Handle; false when none is.
    bool TakeReady(const THandler& Handle);
    // Waits until every packet given was decoded and hands what came out to
    // Handle.
    void TakeAll(const THandler& Handle);
    // Tells a sound decoder the format the run takes its sound in from now
    // on (Like's), which its context says before its next packet.
    void SetSoundFormat(const AVFrame& Like);
    // TakeAll when the decoder is idle with frames waiting; false when it is not.
    bool TakeIfIdle(const THandler& Handle);
    // The decoder's last error since it was last told, or 0.
    int TakeError();
    // The end of the stream: the decoder gives back what it holds, every
    // frame goes to Handle, and the stage ends. The last error, or 0.
    int Finish(const THandler& Handle);
    // What the decoder said about the stream after the latest packet reported done.
    const TDecoderFacts& Facts() const { return FFacts; }

  private:
    // Waits until every packet given was decoded, keeping what came out for later.
    void WaitIdle();
    // Takes one message off the queue (waiting for it when Wait) into FTaken;
    // false when none came (or the stage went).
    bool TakeMessage(bool Wait);
    // Hands the oldest frame of FTaken to Handle.
    void HandOldest(const THandler& Handle);

    const bool FSound;
    TMessageQueue FBack;
    std::deque<TStageMessage> FTaken;  // frames taken off the queue and not yet handed
    int FPending = 0;                  // packets sent whose report did not come back
    int FError = 0;
    bool FEnded = false;  // End (or a failure) came back
    TDecoderFacts FFacts;
    std::unique_ptr<TDecodeStage> FStage;  // last: it goes first
};

}  // namespace corvane
