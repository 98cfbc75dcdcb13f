/*
 * Reads an input on its own thread and hands the results to the run through a bounded queue. Open
 * loops over the demuxer and sends packets with their facts, a "try again" note, or the end.
 * TReadFeed::Next takes these messages out and turns them into a packet or an error code.
 * FReadStart and the shared marker tell the interrupt checks when the read under way began;
 * INT64_MAX means that none is.
 */
#include "transcoder/ReadStage.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "base/AVCodecStubs.h"
#include "base/AVFormatStubs.h"
#include "base/AVUtilStubs.h"

namespace corvane {

namespace {
// How long the reader waits before asking an input again that had nothing.
constexpr auto AgainPause = std::chrono::milliseconds(10);
}  // namespace

// ---- The stage ----

TReadStage::TReadStage(AVFormatContext* Input, TInterruptCheck Check, std::atomic<int64_t>* Shared,
                       TMessageQueue& Out)
    : TStage("reader", 1),
      FInput(Input),
      FCheck(std::move(Check)),
      FShared(Shared),
      FOut(Out),
      FOldInterrupt(Input->interrupt_callback) {
    FInput->interrupt_callback = AVIOInterruptCB{&TReadStage::InterruptCallback, this};
    SendTo(Out);
}

TReadStage::~TReadStage() {
    // The order matters: the cancel cuts a blocked read, the join waits until the thread has left
    // the context, and only then may the old callback return.
    Cancel();
    Join();
    FInput->interrupt_callback = FOldInterrupt;
}

int TReadStage::InterruptCallback(void* Opaque) noexcept {
    auto* Stage = static_cast<TReadStage*>(Opaque);
    if (Stage->Input().Closed()) return 1;
    try {
        return Stage->FCheck ? Stage->FCheck(Stage->FReadStart) : 0;
    } catch (...) {
        return 1;  // nothing may leave into the libraries' C code
    }
}

TStage::TStep TReadStage::Open() {
    while (!Input().Closed()) {
        TPacketPtr Packet(av::av_packet_alloc());
        if (!Packet) return Fail(AVERROR(ENOMEM), "reading: out of memory");
        // Both markers are set before the blocking call and cleared after it, so the pause and a
        // wait in Send do not count as reading time.
        FReadStart = av::av_gettime();
        if (FShared) *FShared = FReadStart.load();
        const int Ret = av::av_read_frame(FInput, Packet.get());
        if (FShared) *FShared = INT64_MAX;
        FReadStart = INT64_MAX;
        if (Ret == AVERROR(EAGAIN)) {
            // The run hears of it when it took everything read before.
            if (FOut.Size() == 0) {
                // Sent only when the queue is empty, so an input that stays idle does not fill it
                // with these notes.
                TStageMessage Again;
                Again.Note = TTryAgain{};
                if (!Send(std::move(Again))) return TStep::Leave;
            }
            std::this_thread::sleep_for(AgainPause);
            continue;
        }
        if (Ret == AVERROR_EOF) {
            Send(TStageMessage::End());
            return TStep::Leave;
        }
        if (Ret < 0) return Fail(Ret, "reading failed");

        // What the run needs of the context at this packet, taken while nothing changes it.
        TPacketFacts Facts;
        if (Packet->stream_index >= 0 && unsigned(Packet->stream_index) < FInput->nb_streams) {
            Facts.Stream = FInput->streams[Packet->stream_index];
            Facts.Facts = TStreamFacts::Of(Facts.Stream, Packet.get());
        }
        Facts.FileStartTime = FInput->start_time;
        int64_t MainStart = INT64_MAX;
        // Takes the earliest start in microseconds, since the streams count in their own time
        // bases: 45000 at 1/90000 becomes 500000. With no stream left to count, MainStart stays
        // INT64_MAX and the fact keeps its "unknown" value.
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
        if (MainStart != INT64_MAX) Facts.MainStartTime = MainStart;
        TStageMessage Read = TStageMessage::Of(std::move(Packet));
        Read.Note = std::move(Facts);
        if (!Send(std::move(Read))) return TStep::Leave;
    }
    return TStep::Leave;
}

// ---- The run's end ----

TReadFeed::TReadFeed(AVFormatContext* Input, TInterruptCheck Check, std::atomic<int64_t>* Shared,
                     size_t Capacity)
    : FBack(std::max<size_t>(Capacity, 1)), FStage(Input, std::move(Check), Shared, FBack) {
    // Started in the body, when the queue and the stage are both complete, because the thread uses
    // them at once.
    FStage.Start();
}

TReadFeed::~TReadFeed() {
    Stop();
    FStage.Join();
}

void TReadFeed::Stop() {
    FStage.Cancel();
    FBack.Close();
}

TReadFeed::TRead TReadFeed::Next() {
    TRead Read;
    if (FEndError != 0) {
        Read.Error = FEndError;
        return Read;
    }
    std::optional<TStageMessage> Message = FBack.Pop();
    if (!Message) {
        // The queue gave no message: it was closed by Stop. This end is kept like the others, so
        // later calls do not touch the queue.
        Read.Error = FEndError = AVERROR_EXIT;
    } else if (Message->Kind == TMessageKind::End) {
        Read.Error = FEndError = AVERROR_EOF;
    } else if (Message->Kind == TMessageKind::Error) {
        Read.Error = FEndError = Message->Error;
    } else if (Message->NoteAs<TTryAgain>()) {
        // Not stored in FEndError, because the input may still deliver: the next call asks the
        // queue again.
        Read.Error = AVERROR(EAGAIN);
    } else {
        if (const TPacketFacts* Facts = Message->NoteAs<TPacketFacts>())
            static_cast<TPacketFacts&>(Read) = *Facts;
        Read.Packet = std::move(Message->Packet);
    }
    return Read;
}

}  // namespace corvane
