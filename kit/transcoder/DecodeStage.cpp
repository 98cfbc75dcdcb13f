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
// A decoder that gives nothing but errors for one packet is not asked again for it.
constexpr int MaxErrorsInRow = 64;
}  // namespace

TDecoderFacts TDecoderFacts::Of(const AVCodecContext* Decoder) {
    TDecoderFacts Facts;
    Facts.FrameRate = Decoder->framerate;
    Facts.TimeBase = Decoder->time_base;
    Facts.TicksPerFrame = Decoder->ticks_per_frame;
    Facts.SampleAspectRatio = Decoder->sample_aspect_ratio;
    return Facts;
}

TDecodeStage::TDecodeStage(AVCodecContext* Decoder, size_t MostFrames)
    : FDecoder(Decoder),
      FMostFrames(MostFrames),
      FFacts(TDecoderFacts::Of(Decoder)),
      FThread([this] { Run(); }) {}

TDecodeStage::~TDecodeStage() {
    {
        std::lock_guard Guard(FLock);
        FClosed = true;
        FPackets.clear();
        FFrames.clear();
    }
    FChanged.notify_all();
    if (FThread.joinable()) FThread.join();
}

int TDecodeStage::Send(TPacketPtr Packet, const THandler& Handle) {
    {
        std::lock_guard Guard(FLock);
        FPackets.push_back(std::move(Packet));
        ++FPending;
    }
    FChanged.notify_all();
    // With too many packets still to decode, the run takes the next picture
    // instead of reading further.
    for (;;) {
        std::unique_lock Guard(FLock);
        FChanged.wait(Guard, [this] { return FClosed || FPending <= PacketsAhead || !FFrames.empty(); });
        if (FClosed || FPending <= PacketsAhead) break;
        Guard.unlock();
        TakeFrames(Handle, 1);
    }
    return TakeError();
}

bool TDecodeStage::TakeReady(const THandler& Handle) {
    return TakeFrames(Handle, 1) > 0;
}

void TDecodeStage::Settle(const THandler& Handle) {
    std::unique_lock Guard(FLock);
    for (;;) {
        // A full queue is emptied first, or the decoder could not go on.
        FChanged.wait(Guard, [this] { return FClosed || FPending == 0 || FFrames.size() >= FMostFrames; });
        if (FClosed) return;
        if (FPending == 0) break;
        HandOldest(Guard, Handle);
        Guard.lock();
    }
    HandAll(Guard, Handle);
}

bool TDecodeStage::TakeSettled(const THandler& Handle) {
    std::unique_lock Guard(FLock);
    if (FClosed || FPending != 0 || FFrames.empty()) return false;
    HandAll(Guard, Handle);
    return true;
}

int TDecodeStage::Finish(const THandler& Handle) {
    {
        std::lock_guard Guard(FLock);
        FPackets.push_back(nullptr);
    }
    FChanged.notify_all();
    {
        // Frames are taken while the decoder drains only when the queue is
        // full; the rest once it is done (a sound stage's all at the end).
        std::unique_lock Guard(FLock);
        for (;;) {
            FChanged.wait(Guard, [this] { return FClosed || FDone || FFrames.size() >= FMostFrames; });
            if (FClosed || FDone) break;
            HandOldest(Guard, Handle);
            Guard.lock();
        }
        HandAll(Guard, Handle);
    }
    if (FThread.joinable()) FThread.join();
    return TakeError();
}

TDecoderFacts TDecodeStage::Facts() const {
    std::lock_guard Guard(FLock);
    return FFacts;
}

size_t TDecodeStage::TakeFrames(const THandler& Handle, size_t Most) {
    size_t Taken = 0;
    for (; Taken < Most; ++Taken) {
        std::unique_lock Guard(FLock);
        if (FFrames.empty()) break;
        HandOldest(Guard, Handle);
    }
    return Taken;
}

void TDecodeStage::HandOldest(std::unique_lock<std::mutex>& Guard, const THandler& Handle) {
    TDecoded Decoded = std::move(FFrames.front());
    FFrames.pop_front();
    FChanged.notify_all();
    Guard.unlock();
    Handle(Decoded.Frame.get(), Decoded.Facts);
}

void TDecodeStage::HandAll(std::unique_lock<std::mutex>& Guard, const THandler& Handle) {
    while (!FClosed && !FFrames.empty()) {
        HandOldest(Guard, Handle);
        Guard.lock();
    }
}

int TDecodeStage::TakeError() {
    std::lock_guard Guard(FLock);
    const int Error = FError;
    FError = 0;
    return Error;
}

void TDecodeStage::Run() {
    for (;;) {
        TPacketPtr Packet;
        {
            std::unique_lock Guard(FLock);
            FChanged.wait(Guard, [this] { return FClosed || !FPackets.empty(); });
            if (FClosed) return;
            Packet = std::move(FPackets.front());
            FPackets.pop_front();
        }
        FChanged.notify_all();
        const bool End = !Packet;
        if (!Decode(Packet.get())) return;
        {
            std::lock_guard Guard(FLock);
            if (End)
                FDone = true;
            else
                --FPending;
        }
        FChanged.notify_all();
        if (End) return;
    }
}

bool TDecodeStage::Decode(const AVPacket* Packet) {
    auto NoteError = [this](int Code) {
        std::lock_guard Guard(FLock);
        FError = Code;
    };
    // Every picture the decoder has ready goes to the queue; false once the run went.
    auto ReceiveAll = [&]() -> bool {
        for (int Errors = 0;;) {
            TFramePtr Frame(av::av_frame_alloc());
            if (!Frame) {
                NoteError(AVERROR(ENOMEM));
                return true;
            }
            int Ret;
            TDecoderFacts Facts;
            {
                std::lock_guard Hold(FDecoderLock);
                Ret = av::avcodec_receive_frame(FDecoder, Frame.get());
                Facts = TDecoderFacts::Of(FDecoder);
            }
            if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) return true;
            if (Ret < 0) {
                NoteError(Ret);
                if (++Errors > MaxErrorsInRow) return true;
                continue;
            }
            std::unique_lock Guard(FLock);
            FChanged.wait(Guard, [this] { return FClosed || FFrames.size() < FMostFrames; });
            if (FClosed) return false;
            FFrames.push_back({std::move(Frame), Facts});
            Guard.unlock();
            FChanged.notify_all();
        }
    };
    int Ret;
    TDecoderFacts Facts;
    {
        std::lock_guard Hold(FDecoderLock);
        Ret = av::avcodec_send_packet(FDecoder, Packet);
        Facts = TDecoderFacts::Of(FDecoder);
    }
    if (Ret == AVERROR(EAGAIN)) {
        // A packet that finds the decoder full waits until the pictures before it were taken.
        if (!ReceiveAll()) return false;
        std::lock_guard Hold(FDecoderLock);
        Ret = av::avcodec_send_packet(FDecoder, Packet);
        Facts = TDecoderFacts::Of(FDecoder);
    }
    {
        std::lock_guard Guard(FLock);
        FFacts = Facts;
        if (Ret < 0 && Ret != AVERROR_EOF) FError = Ret;
    }
    return ReceiveAll();
}

}  // namespace corvane
