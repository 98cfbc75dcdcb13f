#include "transcoder/EncodeStage.h"

#include "base/AVCodecStubs.h"
#include "base/AVUtilStubs.h"

namespace corvane {

namespace {
// Frames waiting for the encoder: enough to keep it busy while the run
// decodes and filters the next ones, few enough that memory stays flat.
constexpr size_t QueuedFrames = 2;
// Sound frames are small (a few KiB) and short: a sound encoder, which
// works alone, is kept busy through the time the run spends on a picture.
constexpr size_t QueuedSoundFrames = 16;
}  // namespace

TEncodeStage::TEncodeStage(AVCodecContext* Encoder, bool KeepStats)
    : TStage(Encoder->codec_type == AVMEDIA_TYPE_VIDEO ? "video encoder" : "audio encoder",
             Encoder->codec_type == AVMEDIA_TYPE_VIDEO ? QueuedFrames : QueuedSoundFrames),
      FEncoder(Encoder),
      FVideo(Encoder->codec_type == AVMEDIA_TYPE_VIDEO),
      FKeepStats(KeepStats),
      FDelays(Encoder->codec && (Encoder->codec->capabilities & AV_CODEC_CAP_DELAY)),
      // A sound encoder that takes one sample at a time holds nothing back.
      FDrainsEnd(FVideo || Encoder->frame_size > 1) {}

TEncodeStage::~TEncodeStage() {
    Cancel();
    Join();
}

TStage::TStep TEncodeStage::Handle(TStageMessage& Message) {
    switch (Message.Kind) {
        case TMessageKind::Data:
        case TMessageKind::FormatChange: {
            if (!Message.Frame) return Failed(AVERROR(EINVAL), false);
            if (const TFrameSettings* Settings = Message.NoteAs<TFrameSettings>()) {
                if (Settings->SetFieldOrder) FEncoder->field_order = Settings->FieldOrder;
                if (Settings->SetAspectRatio) FEncoder->sample_aspect_ratio = Settings->AspectRatio;
            }
            FLastPts = Message.Frame->pts;
            const bool Ok = Encode(Message.Frame.get());
            Message.Frame.reset();  // the pool buffers go back before the next frame is waited for
            return Ok ? TStep::Continue : TStep::Leave;
        }
        case TMessageKind::End:
            if (FDrainsEnd && !Encode(nullptr)) return TStep::Leave;
            Send(std::move(Message));
            return TStep::Leave;
        case TMessageKind::Error:
            Send(std::move(Message));
            return TStep::Leave;
        case TMessageKind::Flush:
            // The run never starts a stream over within an encoder: the signal only passes.
            return Send(std::move(Message)) ? TStep::Continue : TStep::Leave;
    }
    return TStep::Continue;
}

bool TEncodeStage::Encode(AVFrame* Frame) {
    const bool Flushing = Frame == nullptr;
    const int Sent = av::avcodec_send_frame(FEncoder, Frame);
    if (Sent < 0 && !(Flushing && Sent == AVERROR_EOF)) {
        Failed(Sent, Flushing);
        return false;
    }
    for (;;) {
        TPacketPtr Packet(av::av_packet_alloc());
        if (!Packet) {
            Failed(AVERROR(ENOMEM), Flushing);
            return false;
        }
        const int Ret = av::avcodec_receive_packet(FEncoder, Packet.get());
        if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) return true;
        if (Ret < 0) {
            Failed(Ret, Flushing);
            return false;
        }
        // An encoder without delay gives the packet of the frame just sent.
        if (FVideo && Packet->pts == AV_NOPTS_VALUE && !FDelays) Packet->pts = FLastPts;
        TStageMessage Encoded = TStageMessage::Of(std::move(Packet));
        if (FKeepStats && FEncoder->stats_out) Encoded.Note = TStatsLine(FEncoder->stats_out);
        if (!Send(std::move(Encoded))) return false;
    }
}

TStage::TStep TEncodeStage::Failed(int Error, bool Flushing) {
    return Fail(Error, FVideo     ? "Video encoding failed"
                       : Flushing ? "Audio encoding failed"
                                  : "Audio encoding failed (avcodec_encode_audio2)");
}

}  // namespace corvane
