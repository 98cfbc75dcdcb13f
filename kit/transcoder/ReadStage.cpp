#include "transcoder/ReadStage.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "base/AVCodecStubs.h"
#include "base/AVFormatStubs.h"
#include "base/AVUtilStubs.h"

namespace corvane {

namespace {
// How long the reader waits before asking an input again that had nothing.
constexpr auto AgainPause = std::chrono::milliseconds(10);
}  // namespace

TReadStage::TReadStage(AVFormatContext* Input, TInterruptCheck Check, std::atomic<int64_t>* Shared,
                       size_t Capacity)
    : FInput(Input),
      FCheck(std::move(Check)),
      FShared(Shared),
      FCapacity(std::max<size_t>(Capacity, 1)),
      FOldInterrupt(Input->interrupt_callback) {
    FInput->interrupt_callback = AVIOInterruptCB{&TReadStage::InterruptCallback, this};
    FThread = std::jthread([this] { Run(); });
}

TReadStage::~TReadStage() {
    Stop();
    if (FThread.joinable()) FThread.join();
    FInput->interrupt_callback = FOldInterrupt;
}

void TReadStage::Stop() {
    FStopping = true;
    std::lock_guard Guard(FLock);
    FReads.clear();
    if (!FEnded) {
        FEnded = true;
        FEndError = AVERROR_EXIT;
    }
    FChanged.notify_all();
}

int TReadStage::InterruptCallback(void* Opaque) noexcept {
    auto* Stage = static_cast<TReadStage*>(Opaque);
    if (Stage->FStopping) return 1;
    try {
        return Stage->FCheck ? Stage->FCheck(Stage->FReadStart) : 0;
    } catch (...) {
        return 1;  // nothing may leave into the libraries' C code
    }
}

TReadStage::TRead TReadStage::Next() {
    std::unique_lock Guard(FLock);
    FChanged.wait(Guard, [this] { return !FReads.empty() || FAgain || FEnded; });
    TRead Read;
    if (!FReads.empty()) {
        Read = std::move(FReads.front());
        FReads.pop_front();
        FChanged.notify_all();
    } else if (FAgain) {
        FAgain = false;
        Read.Error = AVERROR(EAGAIN);
    } else {
        Read.Error = FEndError;
    }
    return Read;
}

bool TReadStage::Hand(TRead&& Read) {
    std::unique_lock Guard(FLock);
    FChanged.wait(Guard, [this] { return FEnded || FReads.size() < FCapacity; });
    if (FEnded) return false;
    FReads.push_back(std::move(Read));
    FAgain = false;
    FChanged.notify_all();
    return true;
}

void TReadStage::End(int Error) {
    std::lock_guard Guard(FLock);
    if (!FEnded) {
        FEnded = true;
        FEndError = Error;
    }
    FChanged.notify_all();
}

void TReadStage::Run() {
    while (!FStopping) {
        TRead Read;
        Read.Packet.reset(av::av_packet_alloc());
        if (!Read.Packet) return End(AVERROR(ENOMEM));
        FReadStart = av::av_gettime();
        if (FShared) *FShared = FReadStart.load();
        const int Ret = av::av_read_frame(FInput, Read.Packet.get());
        if (FShared) *FShared = INT64_MAX;
        FReadStart = INT64_MAX;
        if (Ret == AVERROR(EAGAIN)) {
            std::unique_lock Guard(FLock);
            FAgain = true;
            FChanged.notify_all();
            FChanged.wait_for(Guard, AgainPause, [this] { return FEnded; });
            continue;
        }
        if (Ret < 0) return End(Ret);

        // What the run needs of the context at this packet, taken while nothing changes it.
        const AVPacket* Pkt = Read.Packet.get();
        if (Pkt->stream_index >= 0 && unsigned(Pkt->stream_index) < FInput->nb_streams) {
            Read.Stream = FInput->streams[Pkt->stream_index];
            Read.Facts = TStreamFacts::Of(Read.Stream, Pkt);
        }
        Read.FileStartTime = FInput->start_time;
        int64_t MainStart = INT64_MAX;
        for (unsigned I = 0; I < FInput->nb_streams; ++I) {
            const AVStream* S = FInput->streams[I];
            const AVMediaType Kind = S->codecpar->codec_type;
            // The first packet of a subtitle or data stream tells when something
            // is first shown, not where the recording starts.
            if (S->discard == AVDISCARD_ALL || S->start_time == AV_NOPTS_VALUE ||
                Kind == AVMEDIA_TYPE_SUBTITLE || Kind == AVMEDIA_TYPE_DATA)
                continue;
            MainStart = std::min(MainStart, av::av_rescale_q(S->start_time, S->time_base, AV_TIME_BASE_Q));
        }
        if (MainStart != INT64_MAX) Read.MainStartTime = MainStart;
        if (!Hand(std::move(Read))) return;
    }
}

}  // namespace corvane
