#include "transcoder/DecodeStage.h"

#include <cstdint>

#include "base/AVCodecStubs.h"
#include "base/AVUtilStubs.h"

namespace corvane {

namespace {
// Packets the run may read ahead of the pictures it took: enough to keep the
// decoder busy while the run filters and encodes, few enough that the other
// streams of the input, which the run decodes itself, stay as near as they
// would with every decoder in the run's thread.
constexpr int PacketsAhead = 2;
// The stage's input never makes the run wait: it holds more than the run sends ahead.
constexpr size_t QueuedPackets = PacketsAhead + 2;
// What may wait to be taken of a picture decoder: two pictures and the
// report between them (each packet's report follows its pictures).
constexpr size_t QueuedPictures = 3;
// A decoder that gives nothing but errors for one packet is not asked again for it.
constexpr int MaxErrorsInRow = 64;
}  // namespace

// ---- The stage ----

TDecodeStage::TDecodeStage(AVCodecContext* Decoder, size_t Capacity)
    : TStage(Decoder->codec_type == AVMEDIA_TYPE_AUDIO ? "audio decoder" : "video decoder", Capacity),
      FDecoder(Decoder) {}

TDecodeStage::~TDecodeStage() {
    Cancel();
    Join();
}

TStage::TStep TDecodeStage::Handle(TStageMessage& Message) {
    switch (Message.Kind) {
        case TMessageKind::FormatChange:
            if (!Message.Packet && Message.Frame) TakeSoundFormat(*Message.Frame);
            [[fallthrough]];
        case TMessageKind::Data:
            if (!Message.Packet) return TStep::Continue;
            return Decode(Message.Packet.get()) ? TStep::Continue : TStep::Leave;
        case TMessageKind::End:
            if (!Decode(nullptr)) return TStep::Leave;
            Send(std::move(Message));
            return TStep::Leave;
        case TMessageKind::Flush:
            // What the decoder holds belongs to the stream before the flush.
            av::avcodec_flush_buffers(FDecoder);
            return Send(std::move(Message)) ? TStep::Continue : TStep::Leave;
        case TMessageKind::Error:
            Send(std::move(Message));
            return TStep::Leave;
    }
    return TStep::Continue;
}

void TDecodeStage::TakeSoundFormat(const AVFrame& Format) {
    FDecoder->sample_fmt = static_cast<AVSampleFormat>(Format.format);
    FDecoder->sample_rate = Format.sample_rate;
    av::av_channel_layout_uninit(&FDecoder->ch_layout);
    av::av_channel_layout_copy(&FDecoder->ch_layout, &Format.ch_layout);
}

bool TDecodeStage::Decode(const AVPacket* Packet) {
    int Error = 0;
    int Ret = av::avcodec_send_packet(FDecoder, Packet);
    if (Ret == AVERROR(EAGAIN)) {
        // A packet that finds the decoder full waits until the pictures before it went on.
        if (!ReceiveAll(Error)) return false;
        Ret = av::avcodec_send_packet(FDecoder, Packet);
    }
    TStageMessage Done;
    TPacketDone Report{0, TDecoderFacts::Of(FDecoder)};
    if (Ret < 0 && Ret != AVERROR_EOF) Error = Ret;
    if (!ReceiveAll(Error)) return false;
    Report.Error = Error;
    Done.Note = Report;
    return Send(std::move(Done));
}

bool TDecodeStage::ReceiveAll(int& Error) {
    for (int Errors = 0;;) {
        TFramePtr Frame(av::av_frame_alloc());
        if (!Frame) {
            Error = AVERROR(ENOMEM);
            return true;
        }
        const int Ret = av::avcodec_receive_frame(FDecoder, Frame.get());
        if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) return true;
        if (Ret < 0) {
            Error = Ret;
            if (++Errors > MaxErrorsInRow) return true;
            continue;
        }
        TStageMessage Decoded = TStageMessage::Of(std::move(Frame));
        Decoded.Note = TDecoderFacts::Of(FDecoder);
        if (!Send(std::move(Decoded))) return false;
    }
}

// ---- The run's end ----

TDecodeFeed::TDecodeFeed(AVCodecContext* Decoder, bool Sound)
    : FSound(Sound),
      // A sound stage keeps every frame of a packet: they are taken once its decoder is idle.
      FBack(Sound ? TMessageQueue::Unbounded : QueuedPictures),
      FFacts(TDecoderFacts::Of(Decoder)),
      FStage(std::make_unique<TDecodeStage>(Decoder, QueuedPackets)) {
    FStage->SendTo(FBack);
    FStage->Start();
}

TDecodeFeed::~TDecodeFeed() {
    FStage->Cancel();
    FBack.Close();
    FStage->Join();
}

bool TDecodeFeed::TakeMessage(bool Wait) {
    if (FEnded) return false;
    std::optional<TStageMessage> Message = Wait ? FBack.Pop() : FBack.TryPop();
    if (!Message) {
        if (Wait) FEnded = true;  // the stage went
        return false;
    }
    switch (Message->Kind) {
        case TMessageKind::End:
            FEnded = true;
            break;
        case TMessageKind::Error:
            FEnded = true;
            FError = Message->Error;
            break;
        default:
            if (Message->Frame) {
                FTaken.push_back(std::move(*Message));
            } else if (const auto* Done = Message->NoteAs<TDecodeStage::TPacketDone>()) {
                --FPending;
                FFacts = Done->Facts;
                if (Done->Error) FError = Done->Error;
            }
    }
    return true;
}

void TDecodeFeed::HandOldest(const THandler& Handle) {
    TStageMessage Decoded = std::move(FTaken.front());
    FTaken.pop_front();
    const TDecoderFacts* Facts = Decoded.NoteAs<TDecoderFacts>();
    Handle(Decoded.Frame.get(), Facts ? *Facts : FFacts);
}

int TDecodeFeed::Send(TPacketPtr Packet, const THandler& Handle) {
    if (FStage->Input().Push(TStageMessage::Of(std::move(Packet)))) ++FPending;
    // With too many packets still to decode, the run takes the next picture
    // instead of reading further.
    while (FPending > PacketsAhead) {
        if (!FSound && !FTaken.empty())
            HandOldest(Handle);
        else if (!TakeMessage(true))
            break;
    }
    return TakeError();
}

bool TDecodeFeed::TakeReady(const THandler& Handle) {
    while (FTaken.empty() && TakeMessage(false)) {
    }
    if (FTaken.empty()) return false;
    HandOldest(Handle);
    return true;
}

void TDecodeFeed::WaitIdle() {
    while (FPending > 0 && TakeMessage(true)) {
    }
}

void TDecodeFeed::SetSoundFormat(const AVFrame& Like) {
    TFramePtr Format(av::av_frame_alloc());
    if (!Format) return;
    Format->format = Like.format;
    Format->sample_rate = Like.sample_rate;
    if (av::av_channel_layout_copy(&Format->ch_layout, &Like.ch_layout) < 0) return;
    // No report comes for it: the run does not wait for it, nor count it.
    FStage->Input().Push(TStageMessage::FormatChange(std::move(Format)));
}

void TDecodeFeed::TakeAll(const THandler& Handle) {
    WaitIdle();
    while (!FTaken.empty()) HandOldest(Handle);
}

bool TDecodeFeed::TakeIfIdle(const THandler& Handle) {
    while (TakeMessage(false)) {
    }
    if (FPending != 0 || FTaken.empty()) return false;
    while (!FTaken.empty()) HandOldest(Handle);
    return true;
}

int TDecodeFeed::TakeError() {
    const int Error = FError;
    FError = 0;
    return Error;
}

int TDecodeFeed::Finish(const THandler& Handle) {
    FStage->Input().Push(TStageMessage::End());
    // Pictures go on while the decoder drains; sound once it is done.
    while (TakeMessage(true))
        if (!FSound && !FTaken.empty()) HandOldest(Handle);
    while (!FTaken.empty()) HandOldest(Handle);
    FStage->Join();
    return TakeError();
}

}  // namespace corvane
