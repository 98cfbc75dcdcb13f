// The encoding of one output stream on a thread of its own.
//
// The run hands the stage the frames to encode, already hooked and previewed,
// through a queue of a few entries, and takes back the packets the encoder
// made; the muxing stays with the run, which keeps the order of the output's
// streams and every counter of the report in one thread. While a stage lives,
// nothing but its thread touches the encoder context beyond the fields fixed
// when it was opened: what a frame changes in the context (the field order,
// the aspect ratio) travels with the frame.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/LibAVHolders.h"
#include "pipeline/StageQueue.h"

namespace corvane {

class TEncodeStage {
  public:
    // What the encoder context takes before the frame goes in.
    struct TFrameSettings {
        bool SetFieldOrder = false;
        AVFieldOrder FieldOrder = AV_FIELD_UNKNOWN;
        bool SetAspectRatio = false;
        AVRational AspectRatio{0, 1};
    };
    // A packet out of the encoder, in the encoder's time base, with the
    // encoder's two-pass statistics line of the moment (when asked for).
    struct TEncoded {
        TPacketPtr Packet;
        std::string Stats;
    };

    // Encoder: open, audio or video. KeepStats: copy the encoder's statistics line with each packet.
    TEncodeStage(AVCodecContext* Encoder, bool KeepStats);
    // Ends the thread (what is queued is dropped) and waits for it.
    ~TEncodeStage();
    TEncodeStage(const TEncodeStage&) = delete;
    TEncodeStage& operator=(const TEncodeStage&) = delete;

    // Queues Frame (its reference goes to the stage), waiting while the queue
    // is full. False when the encoder failed: Failure() tells why.
    bool Send(TFramePtr Frame, const TFrameSettings& Settings);
    // The end of the stream: with Flush the encoder gives what it holds back,
    // then the thread ends. Waits for it. False when the encoder failed.
    bool Finish(bool Flush);
    // Appends the packets made since the last call to Out, in their order.
    void TakePackets(std::vector<TEncoded>& Out);
    // The message of the encoder's failure; empty while it did not fail.
    std::string Failure() const;

  private:
    struct TItem {
        TFramePtr Frame;  // none: the end of the stream
        TFrameSettings Settings;
        bool Flush = false;
    };
    void Run();
    // Sends one frame (null: the end) and collects what comes out; false after a failure.
    bool Encode(AVFrame* Frame);
    void Fail(bool Flushing);

    AVCodecContext* const FEncoder;
    const bool FVideo;
    const bool FKeepStats;
    const bool FDelays;  // the encoder may give packets after the frames they belong to
    int64_t FLastPts = AV_NOPTS_VALUE;
    TStageQueue<TItem> FQueue;

    mutable std::mutex FLock;  // guards what follows
    std::vector<TEncoded> FPackets;
    std::string FFailure;

    std::jthread FThread;  // last: it starts once everything above exists
};

}  // namespace corvane
