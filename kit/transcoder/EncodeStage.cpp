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
    : FEncoder(Encoder),
      FVideo(Encoder->codec_type == AVMEDIA_TYPE_VIDEO),
      FKeepStats(KeepStats),
      FDelays(Encoder->codec && (Encoder->codec->capabilities & AV_CODEC_CAP_DELAY)),
      FQueue(FVideo ? QueuedFrames : QueuedSoundFrames),
      FThread([this] { Run(); }) {}

TEncodeStage::~TEncodeStage() {
    FQueue.Close();
    if (FThread.joinable()) FThread.join();
}

bool TEncodeStage::Send(TFramePtr Frame, const TFrameSettings& Settings) {
    TItem Item{std::move(Frame), Settings, false};
    if (!FQueue.Push(std::move(Item))) return false;
    std::lock_guard Guard(FLock);
    return FFailure.empty();
}

bool TEncodeStage::Finish(bool Flush) {
    TItem End;
    End.Flush = Flush;
    FQueue.Push(std::move(End));  // a stage that failed took its queue down already
    if (FThread.joinable()) FThread.join();
    std::lock_guard Guard(FLock);
    return FFailure.empty();
}

void TEncodeStage::TakePackets(std::vector<TEncoded>& Out) {
    std::lock_guard Guard(FLock);
    for (TEncoded& Encoded : FPackets) Out.push_back(std::move(Encoded));
    FPackets.clear();
}

std::string TEncodeStage::Failure() const {
    std::lock_guard Guard(FLock);
    return FFailure;
}

void TEncodeStage::Run() {
    while (std::optional<TItem> Item = FQueue.Pop()) {
        if (!Item->Frame) {
            if (Item->Flush) Encode(nullptr);
            break;
        }
        const TFrameSettings& Settings = Item->Settings;
        if (Settings.SetFieldOrder) FEncoder->field_order = Settings.FieldOrder;
        if (Settings.SetAspectRatio) FEncoder->sample_aspect_ratio = Settings.AspectRatio;
        FLastPts = Item->Frame->pts;
        const bool Ok = Encode(Item->Frame.get());
        Item->Frame.reset();  // the pool buffers go back before the next frame is waited for
        if (!Ok) break;
    }
}

bool TEncodeStage::Encode(AVFrame* Frame) {
    const bool Flushing = Frame == nullptr;
    const int Sent = av::avcodec_send_frame(FEncoder, Frame);
    if (Sent < 0 && !(Flushing && Sent == AVERROR_EOF)) {
        Fail(Flushing);
        return false;
    }
    for (;;) {
        TPacketPtr Packet(av::av_packet_alloc());
        if (!Packet) {
            Fail(Flushing);
            return false;
        }
        const int Ret = av::avcodec_receive_packet(FEncoder, Packet.get());
        if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) return true;
        if (Ret < 0) {
            Fail(Flushing);
            return false;
        }
        // An encoder without delay gives the packet of the frame just sent.
        if (FVideo && Packet->pts == AV_NOPTS_VALUE && !FDelays) Packet->pts = FLastPts;
        TEncoded Encoded{std::move(Packet), {}};
        if (FKeepStats && FEncoder->stats_out) Encoded.Stats = FEncoder->stats_out;
        std::lock_guard Guard(FLock);
        FPackets.push_back(std::move(Encoded));
    }
}

void TEncodeStage::Fail(bool Flushing) {
    {
        std::lock_guard Guard(FLock);
        if (FFailure.empty())
            FFailure = FVideo     ? "Video encoding failed"
                       : Flushing ? "Audio encoding failed"
                                  : "Audio encoding failed (avcodec_encode_audio2)";
    }
    // Whoever waits to queue a frame learns of it at once.
    FQueue.Close();
}

}  // namespace corvane
