// The encoding of one output stream on a thread of its own.
//
//   run ── frames (+ TFrameSettings note) ──▶ [input] TEncodeStage ──▶ [back] ── packets (+ stats note) ──▶
//   run
//
// The run sends the frames to encode, already hooked and previewed, as Data
// messages, and End when the stream ends: the encoder gives back what it
// holds (when it has a delay worth draining) and End follows its last packet.
// The packets go to the queue the stage was wired to, in the encoder's time
// base; the muxing stays with the run, which keeps the order of the output's
// streams and every counter of the report in one thread. A failure of the
// encoder goes the same way as an Error message after the packets made
// before it. While a stage lives, nothing but its thread touches the encoder
// context beyond the fields fixed when it was opened: what a frame changes in
// the context (the field order, the aspect ratio) travels with the frame.
#pragma once

#include <string>

#include "base/LibAVHolders.h"
#include "pipeline/Stage.h"

namespace corvane {

class TEncodeStage : public TStage {
  public:
    // What the encoder context takes before the frame goes in: the note of a
    // frame's message (a frame without it changes nothing in the context).
    struct TFrameSettings {
        bool SetFieldOrder = false;
        AVFieldOrder FieldOrder = AV_FIELD_UNKNOWN;
        bool SetAspectRatio = false;
        AVRational AspectRatio{0, 1};
    };
    // The note of a packet's message when the stage keeps statistics: the
    // encoder's two-pass statistics line of the moment.
    using TStatsLine = std::string;

    // Encoder: open, audio or video. KeepStats: copy the encoder's statistics line with each packet.
    TEncodeStage(AVCodecContext* Encoder, bool KeepStats);
    ~TEncodeStage() override;

  protected:
    TStep Handle(TStageMessage& Message) override;

  private:
    // Sends one frame (null: the end) and sends on what comes out; false after a failure.
    bool Encode(AVFrame* Frame);
    TStep Failed(int Error, bool Flushing);

    AVCodecContext* const FEncoder;
    const bool FVideo;
    const bool FKeepStats;
    const bool FDelays;     // the encoder may give packets after the frames they belong to
    const bool FDrainsEnd;  // at the end the encoder is asked for what it holds
    int64_t FLastPts = AV_NOPTS_VALUE;
};

}  // namespace corvane
