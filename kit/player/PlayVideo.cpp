// The video decoding thread: packets from the video queue are decoded, late
// pictures dropped, the rest passed through the filter chain and written
// into the picture ring as SDL YV12 overlays, where the hooks may see them.
#include <corvane/FFLog.h>
#include <corvane/Format.h>

#include <cmath>
#include <deque>
#include <exception>

#include "base/AVUtilStubs.h"
#include "convert/FramePicture.h"
#include "player/LiveCells.h"
#include "player/PictureFilters.h"
#include "player/PlayEngine.h"

namespace corvane {

TAVPicture OverlayPicture(SDL_Overlay* Overlay) {
    TAVPicture P;
    P.data[0] = Overlay->pixels[0];
    P.data[1] = Overlay->pixels[2];
    P.data[2] = Overlay->pixels[1];
    P.linesize[0] = Overlay->pitches[0];
    P.linesize[1] = Overlay->pitches[2];
    P.linesize[2] = Overlay->pitches[1];
    return P;
}

namespace {

std::string ExceptionText() {
    try {
        throw;
    } catch (const std::exception& E) {
        return E.what();
    } catch (...) {
        return "unknown exception";
    }
}

// The picture the slot keeps: the chain's own frame, unless something writes
// into it (the flip, the hooks), which then gets a copy of its own: the
// decoder may still read the frame for the pictures after it.
TFramePtr KeepPicture(TCustomPlayer& Owner, AVFrame* Frame, bool& Writable) {
    TFramePtr Picture(av::av_frame_alloc());
    if (!Picture) return nullptr;
    const bool Hooks = (Owner.VideoHook() && Owner.OnVideoHook) || (Owner.FrameHook() && Owner.OnFrameHook);
    Writable = false;
    if (Owner.VerticalFlip()) {
        Picture->format = AV_PIX_FMT_YUV420P;
        Picture->width = Frame->width & ~1;
        Picture->height = Frame->height & ~1;
        if (av::av_frame_get_buffer(Picture.get(), 0) < 0 ||
            av::av_frame_copy_props(Picture.get(), Frame) < 0)
            return nullptr;
        for (int Plane = 0; Plane < 3; ++Plane) {
            const int PlaneWidth = Plane == 0 ? Picture->width : Picture->width / 2;
            const int PlaneHeight = Plane == 0 ? Picture->height : Picture->height / 2;
            const int Pitch = Frame->linesize[Plane];
            const uint8_t* LastRow = Frame->data[Plane] + static_cast<ptrdiff_t>(PlaneHeight - 1) * Pitch;
            av::av_image_copy_plane(Picture->data[Plane], Picture->linesize[Plane], LastRow, -Pitch,
                                    PlaneWidth, PlaneHeight);
        }
        Writable = true;
        return Picture;
    }
    av::av_frame_move_ref(Picture.get(), Frame);
    if (Hooks) {
        if (av::av_frame_make_writable(Picture.get()) < 0) return nullptr;
        Writable = true;
    }
    return Picture;
}

// The hooks on a picture about to be kept: the bitmap hook (what it draws goes
// back into the picture), then the planes hook. Converter is the calling thread's.
void RunPictureHooks(TPlaybackState& S, TFormatConverter& Converter, int Width, int Height,
                     const TColorimetry& Colorimetry, TAVPicture& Picture, double Pts) {
    TPlayerCore& Core = S.Core;
    TCustomPlayer& Owner = S.Owner;
    const int64_t HookPts = std::llround(Pts * 1000000.0) - S.StartTime;
    if (Owner.VideoHook() && Owner.OnVideoHook && !Core.Destroying) {
        Converter.SetYUVColorimetry(Colorimetry.Matrix, Colorimetry.FullRange);
        if (!Converter.ConvertToBitmap(Picture, AV_PIX_FMT_YUV420P, true, Height, Width)) {
            Core.Log(llError, "%s", Converter.LastErrorText());
        } else {
            bool Update = true;
            try {
                Owner.OnVideoHook(&Owner, &Converter.Bitmap(), HookPts, Update);
            } catch (...) {
                Core.Log(llError, "%s", "Error occurs OnVideoHook: " + ExceptionText());
                Update = false;
            }
            if (Update) {
                bool Ok = Converter.CopyFromBitmap();
                if (Ok && Converter.CurrentIsConverted())
                    Ok = Converter.ConvertFromBitmap(Picture, AV_PIX_FMT_YUV420P, Height, Width);
                if (!Ok) Core.Log(llError, "%s", Converter.LastErrorText());
            }
        }
    }
    if (Owner.FrameHook() && Owner.OnFrameHook && !Core.Destroying) {
        try {
            Owner.OnFrameHook(&Owner, &Picture, AV_PIX_FMT_YUV420P, Width, Height, HookPts);
        } catch (...) {
            Core.Log(llError, "%s", "Error occurs OnFrameHook: " + ExceptionText());
        }
    }
}

// The filter text of the chain: the host's, after a deinterlacer when one is asked for.
std::string PictureFilterText(TPlaybackState& S) {
    std::string Filters = S.Owner.VideoFilters();
    if (S.Owner.Deinterlace() || S.DVDDeinterlace) Filters = Filters.empty() ? "yadif" : "yadif," + Filters;
    return Filters;
}

// What the picture filters are given: a decoded picture of the stream playing.
TPictureFormat FilterInputFormat(const TPlaybackState& S, const AVFrame* Picture) {
    TPictureFormat Format{};
    Format.Width = Picture->width;
    Format.Height = Picture->height;
    Format.PixFmt = static_cast<AVPixelFormat>(Picture->format);
    Format.TimeBase = S.VideoSt->time_base;
    Format.SampleAspect = S.VideoCodec->sample_aspect_ratio;
    return Format;
}

// The video decoder: a stage on the video packet queue, on a thread of its
// own. It owns the decoder's progress, the filter chain and what an exact seek
// skips; its pictures go into the picture ring, where the presenter takes them.
class TVideoDecoder : public TStage {
  public:
    explicit TVideoDecoder(TPlaybackState& AState)
        : TStage("video decoder", AState.VideoQ.Messages()),
          S(AState),
          Core(AState.Core),
          Owner(AState.Owner) {}
    ~TVideoDecoder() override {
        Cancel();
        Join();
    }

  protected:
    TStep Open() override;
    // Decodes and keeps pictures until the decoder wants the next message.
    TStep Handle(TStageMessage& Message) override;
    void Close() override { av::avcodec_flush_buffers(S.VideoCodec.get()); }

  private:
    // 1 and a picture in Frame, 0 for none yet, Drained once the decoder gave
    // out everything before the end of the input, NeedInput when the decoder
    // waits for a message and Input has none left.
    int GetVideoFrame(AVFrame* Frame, int64_t& Pts, TStageMessage*& Input);
    static constexpr int Drained = 2;
    static constexpr int NeedInput = 3;
    // Queues what the chain gives out; below 0 when the ring was closed.
    int TakeFiltered(AVFrame* Filtered, int SerialOfFrame);
    // The end of the input: the chain gives out the pictures it holds back
    // (a deinterlacer keeps one), and is built anew for the next picture.
    int EndChain(AVFrame* Filtered);
    bool DropEarly(int64_t Pts);
    bool SkipPicture(AVFrame* Frame, int64_t Pts);
    bool SkippedPacket(const AVPacket* P) const;
    // The decoded pictures last sent into the chain, kept for the slots that
    // their filtered pictures go into, with the live cells' signature then.
    void RememberSource(const AVFrame* Frame);
    TFramePtr SourceOf(double Seconds);
    AVDiscard UserSkipFrame() const;
    int PutPicture(AVFrame* Frame, bool Timed, double Pts, int64_t Pos, int Serial);
    // Builds the filter chain for the frame's size and format; false with the reason.
    bool ConfigureGraph(AVFrame* Frame, std::string& Reason);
    // The pictures cannot go on: the sound plays alone, or the playback ends.
    void GiveUp(const std::string& Reason);
    void FlushRing();

    TPlaybackState& S;
    TPlayerCore& Core;
    TCustomPlayer& Owner;
    TFramePtr Frame;     // the picture decoded
    TFramePtr Filtered;  // the picture the chain gave out
    TPacketPtr Packet;
    bool PacketPending = false;  // Packet still has to go into the decoder
    bool Draining = false;       // the decoder was told that the input ended
    int Serial = 0;              // of the last packet sent
    struct TSource {
        TFramePtr Frame;
        uint64_t Cells = 0;
    };
    std::deque<TSource> Sources;
    uint64_t GraphCells = 0;  // of the source of the picture being kept
    TFramePtr Skipped;        // the last picture skipped after an exact seek
    double FilterDelay = 0;   // what the chain took for the last picture (seconds)
    double NextPts = 0;       // the time of a picture that comes without one
    int64_t SkippedPts = AV_NOPTS_VALUE;
    bool PendingDrained = false;  // the end of the input is told after the picture given out for it
    int GraphWidth = 0, GraphHeight = 0, GraphFormat = -2;
    std::unique_ptr<TPictureFilters> Graph;
};

TStage::TStep TVideoDecoder::Open() {
    Frame.reset(av::av_frame_alloc());
    Filtered.reset(av::av_frame_alloc());
    Packet.reset(av::av_packet_alloc());
    Skipped.reset(av::av_frame_alloc());
    if (!Frame || !Filtered || !Packet || !Skipped) {
        Core.Log(llError, "Error: get_video_frame() return %d", AVERROR(ENOMEM));
        return TStep::Leave;
    }
    return TStep::Continue;
}

TStage::TStep TVideoDecoder::Handle(TStageMessage& Message) {
    TStageMessage* Input = &Message;
    for (;;) {
        while (S.Clock.Paused() && !S.VideoQ.Aborted() && S.SkipPictures == TSkipPictures::None &&
               S.OpenPausedStep == 0)
            av::av_usleep(10000);
        av::av_frame_unref(Frame.get());
        int64_t Pts = AV_NOPTS_VALUE;
        const int Ret = GetVideoFrame(Frame.get(), Pts, Input);
        if (Ret == NeedInput) {
            // A decoder that runs through its packets (skipping to an exact seek's
            // target) wakes the demux thread instead of waiting for its next look.
            if (S.VideoQ.PacketCount() <= MinQueuedPackets) S.Reader.Wake();
            return TStep::Continue;
        }
        if (Ret == Drained) {
            if (EndChain(Filtered.get()) < 0) return TStep::Leave;
            // Every picture of the input is in the ring now.
            S.VideoDrained = true;
            continue;
        }
        if (Ret == 0) continue;

        if (Frame->width != GraphWidth || Frame->height != GraphHeight || Frame->format != GraphFormat) {
            if (GraphFormat != -2) {
                const char* Old = av::av_get_pix_fmt_name(static_cast<AVPixelFormat>(GraphFormat));
                const char* New = av::av_get_pix_fmt_name(static_cast<AVPixelFormat>(Frame->format));
                Core.Log(llInfo, "Frame changed from size:%dx%d(%s) to size:%dx%d(%s)", GraphWidth,
                         GraphHeight, Old ? Old : "none", Frame->width, Frame->height, New ? New : "none");
            }
            std::string Reason;
            if (!ConfigureGraph(Frame.get(), Reason)) {
                GiveUp(Reason);
                return TStep::Leave;
            }
        }
        Frame->pts = Pts;
        Frame->sample_aspect_ratio = GuessSampleAspectRatio(S.Reader.Input(), S.VideoSt, Frame.get());
        const int SerialOfFrame = Serial;
        RememberSource(Frame.get());
        int Sent = Graph->Send(Frame.get());
        if (Sent < 0 && Sent != AVERROR(EAGAIN)) continue;

        int PutResult = 0;
        for (bool Retried = false;; Retried = true) {
            PutResult = TakeFiltered(Filtered.get(), SerialOfFrame);
            // The chain held pictures of an earlier size: they are out now, and
            // it takes this one.
            if (PutResult < 0 || Sent != AVERROR(EAGAIN) || Retried) break;
            Sent = Graph->Send(Frame.get());
        }
        if (PutResult < 0) return TStep::Leave;
    }
}

void TVideoDecoder::GiveUp(const std::string& Reason) {
    // The sound plays on without the pictures; with nothing else, the playback ends.
    if (S.AudioStream >= 0) {
        Core.ReportPlaybackError(S, Reason, pePictures);
        S.VideoGivenUp = true;
        S.Reader.Wake();
    } else {
        Core.ReportPlaybackError(S, Reason, peMedium);
    }
}

bool TVideoDecoder::ConfigureGraph(AVFrame* Frame, std::string& Reason) {
    const std::string Filters = PictureFilterText(S);
    if (!Filters.empty()) Core.Log(llInfo, "Parse filters: %s", Filters);
    const TPictureFormat Format = FilterInputFormat(S, Frame);
    Graph = std::make_unique<TPictureFilters>();
    std::string Error;
    const int R = Graph->Configure(Filters, Format, Owner.ScalerFlags(), Error);
    if (R < 0) {
        Core.Log(llError, "%s", ErrorText("configure_video_filters() failed", R));
        Core.Log(llDebug, "%s", Error);
        Reason = corvane::Format("%s: the pictures cannot be filtered for display: %s", S.MediaName,
                                 Error.empty() ? LibraryErrorText(R) : Error);
        return false;
    }
    GraphWidth = Frame->width;
    GraphHeight = Frame->height;
    GraphFormat = Frame->format;
    return true;
}

// Every queued picture is skipped and the ring emptied by the display; the
// timing starts again.
void TVideoDecoder::FlushRing() {
    S.Display.SkipQueued([this] { return S.VideoQ.Aborted(); });
    S.FlushedInDecoder = true;
}

int TVideoDecoder::TakeFiltered(AVFrame* Filtered, int SerialOfFrame) {
    const AVRational StreamTimeBase = S.VideoSt->time_base;
    for (;;) {
        const int64_t Before = av::av_gettime_relative();
        if (Graph->Receive(Filtered) < 0) return 0;
        double Delay = (av::av_gettime_relative() - Before) / 1000000.0;
        if (std::fabs(Delay) > 1.0) Delay = 0;
        FilterDelay = Delay;
        int64_t OutPts = Filtered->pts;
        const AVRational OutTimeBase = Graph->OutputTimeBase();
        if (OutPts != AV_NOPTS_VALUE && ::av_cmp_q(OutTimeBase, StreamTimeBase) != 0) {
            const int64_t Rescaled = av::av_rescale_q(OutPts, OutTimeBase, StreamTimeBase);
            Core.Log(llDebug, "video_thread(): tb:%d/%d pts:%d -> tb:%d/%d pts:%d", OutTimeBase.num,
                     OutTimeBase.den, OutPts, StreamTimeBase.num, StreamTimeBase.den, Rescaled);
            OutPts = Rescaled;
        }
        // A picture without a time takes the one the video clock predicts.
        const bool Timed = OutPts != AV_NOPTS_VALUE;
        const double Seconds = Timed ? OutPts * ::av_q2d(StreamTimeBase) : 0;
        const int PutResult = PutPicture(Filtered, Timed, Seconds, Filtered->pkt_pos, SerialOfFrame);
        av::av_frame_unref(Filtered);
        if (PutResult < 0) return PutResult;

        if (S.FlushToLatest && S.FlushedInDecoder) {
            S.FlushToLatest = false;
            S.SkipPictures = TSkipPictures::FirstAfterFlush;
        }
        Core.VideoFrame.SetEvent();
        if (Core.SeekPending && !S.Reader.SeekPending()) Core.SeekPending = false;
        if (int Step = S.OpenPausedStep; Step != 0) {
            if (Step == 1) {
                // The play thread reports psPlay as it starts: the pause comes after it.
                while (!Core.EventLoopStarted && !S.VideoQ.Aborted()) av::av_usleep(1000);
                Core.PostState(psPause);
            }
            // Only from the value read: a Step or a Resume of the host meanwhile
            // ended the open-paused wait, and its 0 stays.
            if (S.Display.Queued() > 1) {
                if (S.OpenPausedStep.compare_exchange_strong(Step, 0)) {
                    // The refreshes stop with the wait: one more makes sure the first picture is shown.
                    S.Display.Redraw();
                }
            } else {
                S.OpenPausedStep.compare_exchange_strong(Step, Step + 1);
            }
        }
    }
}

int TVideoDecoder::EndChain(AVFrame* Filtered) {
    if (!Graph || GraphFormat == -2) return 0;
    Graph->Send(nullptr);
    const int PutResult = TakeFiltered(Filtered, Serial);
    // An ended chain takes nothing more: a seek back builds it again.
    GraphFormat = -2;
    return PutResult;
}

int TVideoDecoder::GetVideoFrame(AVFrame* Frame, int64_t& Pts, TStageMessage*& Input) {
    AVCodecContext* Codec = S.VideoCodec.get();
    for (;;) {
        // Pictures the decoder already holds come first.
        if (PendingDrained) {
            PendingDrained = false;
            return Drained;
        }
        const int R = av::avcodec_receive_frame(Codec, Frame);
        if (R == 0) {
            const int Reorder = Owner.DecoderReorderPts();
            if (Reorder == -1)
                Pts = Frame->best_effort_timestamp;
            else if (Reorder != 0)
                Pts = Frame->pts;
            else
                Pts = Frame->pkt_dts;
            if (S.VideoSkip.Active(Serial) && SkipPicture(Frame, Pts)) return 0;
            if (DropEarly(Pts)) {
                av::av_frame_unref(Frame);
                return 0;
            }
            return 1;
        }
        if (R == AVERROR_EOF) {
            // Everything the decoder held is out; it accepts packets again after a flush.
            av::avcodec_flush_buffers(Codec);
            Draining = false;
            if (S.VideoSkip.Active(Serial) && Skipped->buf[0]) {
                // The target lies past the last picture: that one is shown.
                av::av_frame_move_ref(Frame, Skipped.get());
                Pts = SkippedPts;
                S.VideoSkip.Clear();
                PendingDrained = true;
                return 1;
            }
            return Drained;
        }
        if (R != AVERROR(EAGAIN)) {
            return 0;
        }

        if (PacketPending) {
            // Before an exact seek's target, pictures no other picture needs are not decoded at all.
            Codec->skip_frame =
                SkippedPacket(Packet.get()) ? std::max(AVDISCARD_NONREF, UserSkipFrame()) : UserSkipFrame();
            const int Sent = av::avcodec_send_packet(Codec, Packet.get());
            if (Sent == AVERROR(EAGAIN)) continue;
            PacketPending = false;
            av::av_packet_unref(Packet.get());
            continue;
        }

        if (!Input) return NeedInput;
        TStageMessage& Message = *Input;
        Input = nullptr;
        Serial = Message.Serial;
        if (Message.Kind == TMessageKind::Flush) {
            av::avcodec_flush_buffers(Codec);
            av::av_frame_unref(Skipped.get());
            Sources.clear();
            PendingDrained = false;
            Draining = false;
            S.VideoDrained = false;
            // What the chain holds back lies before the seek: it goes with the chain.
            GraphFormat = -2;
            FlushRing();
            return 0;
        }
        if (Message.Kind == TMessageKind::End) {
            // The end of the input: the decoder gives out what it holds.
            if (!Draining) {
                Draining = true;
                av::avcodec_send_packet(Codec, nullptr);
            }
            if (!S.EndReported) Core.PositionUpdate(S);
            continue;
        }
        Packet = std::move(Message.Packet);
        S.VideoDrained = false;
        PacketPending = true;
    }
}

void TVideoDecoder::RememberSource(const AVFrame* Frame) {
    constexpr size_t Kept = 8;  // more than a chain holds back
    TSource Source{TFramePtr(av::av_frame_clone(Frame)), LiveCellsSignature()};
    if (!Source.Frame) return;
    Sources.push_back(std::move(Source));
    while (Sources.size() > Kept) Sources.pop_front();
}

TFramePtr TVideoDecoder::SourceOf(double Seconds) {
    const double TimeBase = ::av_q2d(S.VideoSt->time_base);
    GraphCells = LiveCellsSignature();
    for (const TSource& Source : Sources)
        if (Source.Frame->pts != AV_NOPTS_VALUE && std::fabs(Source.Frame->pts * TimeBase - Seconds) < 1e-6) {
            GraphCells = Source.Cells;
            return TFramePtr(av::av_frame_clone(Source.Frame.get()));
        }
    return nullptr;
}

// After an exact seek: whether a picture ends before the target (it is then
// kept aside, for a target past the last picture, and not shown). The first
// that does not ends the skipping.
bool TVideoDecoder::SkipPicture(AVFrame* Frame, int64_t Pts) {
    if (Pts == AV_NOPTS_VALUE) return false;
    const double TimeBase = ::av_q2d(S.VideoSt->time_base);
    const double Duration = Frame->pkt_duration > 0 ? Frame->pkt_duration * TimeBase : S.FrameDelayBase;
    // A millisecond's allowance: a picture that ends at the target is before it.
    if (Pts * TimeBase + Duration - 0.001 <= S.VideoSkip.Time) {
        av::av_frame_unref(Skipped.get());
        av::av_frame_move_ref(Skipped.get(), Frame);
        SkippedPts = Pts;
        return true;
    }
    S.VideoSkip.Clear();
    av::av_frame_unref(Skipped.get());
    return false;
}

AVDiscard TVideoDecoder::UserSkipFrame() const {
    return static_cast<AVDiscard>(Owner.SkipFrame());
}

// Whether the picture of a packet ends before an exact seek's target.
bool TVideoDecoder::SkippedPacket(const AVPacket* P) const {
    if (!S.VideoSkip.Active(Serial) || P->pts == AV_NOPTS_VALUE) return false;
    const double TimeBase = ::av_q2d(S.VideoSt->time_base);
    const double Duration = P->duration > 0 ? P->duration * TimeBase : S.FrameDelayBase;
    return P->pts * TimeBase + Duration - 0.001 <= S.VideoSkip.Time;
}

// Whether a picture is already too late to be worth showing.
bool TVideoDecoder::DropEarly(int64_t Pts) {
    const int FrameDrop = Owner.FrameDrop();
    if (!(FrameDrop > 0 || (FrameDrop != 0 && S.MasterSyncType() != TSyncMaster::Video)) || S.Step)
        return false;
    if (Pts == AV_NOPTS_VALUE) return false;
    const double ClockDiff = S.Clock.VideoNow() - S.MasterClockNow();
    return S.Display.DropIfLate(::av_q2d(S.VideoSt->time_base) * Pts, ClockDiff, FilterDelay);
}

int TVideoDecoder::PutPicture(AVFrame* Frame, bool Timed, double Pts, int64_t Pos, int SerialOfFrame) {
    // Time 0 is a time like any other (the first picture after a seek to the start).
    if (Timed)
        NextPts = Pts;
    else
        Pts = NextPts;
    NextPts += S.FrameDelayBase + Frame->repeat_pict * S.FrameDelayBase * 0.5;

    // A seek meanwhile makes the picture one of before it: it is not kept.
    auto Superseded = [&] { return SerialOfFrame != S.VideoQ.Serial(); };
    S.Display.WaitForRoom([&] { return S.VideoQ.Aborted() || Superseded(); });
    if (S.VideoQ.Aborted()) return -1;
    if (Superseded()) return 0;

    bool Writable = false;
    TFramePtr Source = SourceOf(Pts);
    TFramePtr Picture = KeepPicture(Owner, Frame, Writable);
    if (!Picture) {
        Core.Log(llError, "%s", ErrorText("Cannot keep the picture", AVERROR(ENOMEM)));
        return 0;
    }
    const int Width = Picture->width & ~1, Height = Picture->height & ~1;
    const TColorimetry Colorimetry = FrameColorimetry(Picture.get());
    if (Writable) {
        TAVPicture Planes = PictureOfFrame(Picture.get());
        RunPictureHooks(S, Core.HookConverter, Width, Height, Colorimetry, Planes, Pts);
    }

    TPictureSlot& Slot = S.Display.SlotToWrite();
    {
        std::lock_guard<std::mutex> SlotGuard(Slot.Lock);
        Slot.Keep(std::move(Picture), Width, Height, Colorimetry, GraphCells);
        Slot.Source = std::move(Source);
        Slot.Filled = true;
        Slot.Pts = Pts;
        Slot.Pos = Pos;
        Slot.Serial = SerialOfFrame;
        Slot.Skip = false;
        Slot.BlendedSubtitle = nullptr;
    }
    S.Display.Queue();
    return 0;
}

}  // namespace

bool ReprocessPicture(TPlaybackState& S, TPictureSlot& Slot) {
    if (!Slot.Source || !S.VideoSt || !S.VideoCodec) return false;
    const uint64_t Cells = LiveCellsSignature();
    const AVFrame* Source = Slot.Source.get();
    const TPictureFormat Format = FilterInputFormat(S, Source);
    TPictureFilters Chain;
    std::string Error;
    if (Chain.Configure(PictureFilterText(S), Format, S.Owner.ScalerFlags(), Error) < 0) return false;
    TFramePtr In(av::av_frame_clone(Source)), Out(av::av_frame_alloc());
    if (!In || !Out || Chain.Send(In.get()) < 0) return false;
    // A chain that holds a picture back (a deinterlacer) gives it out at the end.
    if (Chain.Receive(Out.get()) < 0 && (Chain.Send(nullptr) < 0 || Chain.Receive(Out.get()) < 0))
        return false;
    bool Writable = false;
    TFramePtr Picture = KeepPicture(S.Owner, Out.get(), Writable);
    if (!Picture) return false;
    const int Width = Picture->width & ~1, Height = Picture->height & ~1;
    const TColorimetry Colorimetry = FrameColorimetry(Picture.get());
    if (Writable) {
        TAVPicture Planes = PictureOfFrame(Picture.get());
        RunPictureHooks(S, S.Core.RedrawConverter, Width, Height, Colorimetry, Planes, Slot.Pts);
    }
    Slot.Keep(std::move(Picture), Width, Height, Colorimetry, Cells);
    Slot.BlendedSubtitle = nullptr;
    return true;
}

void VideoComponentPrepare(TPlaybackState& S, AVCodecContext* Context) {
    if (!(Context->codec->capabilities & AV_CODEC_CAP_DR1)) return;
    if (!S.VideoPool) S.VideoPool = std::make_unique<TFrameBufferPool>();
    S.VideoPool->Install(Context);
}

int VideoComponentStart(TPlaybackState& S) {
    AVStream* St = S.VideoSt;
    AVCodecContext* Codec = S.VideoCodec.get();
    AVRational CodecRate = Codec->framerate;
    if (CodecRate.num <= 0 || CodecRate.den <= 0)
        CodecRate = av::av_guess_frame_rate(S.Reader.Input(), St, nullptr);
    const AVRational StreamRate = St->r_frame_rate;
    const std::string Forced = S.Owner.ForcedFrameRate();
    AVRational ForcedRate{0, 1};
    S.FrameDelayBase = 0.04;
    if (!Forced.empty() && av::av_parse_video_rate(&ForcedRate, Forced.c_str()) >= 0 && ForcedRate.num > 0) {
        S.Core.Log(llInfo, "Force stream %d frame rate: %2.2f (%d/%d) -> %2.2f (%d/%d)", St->index,
                   ::av_q2d(CodecRate), CodecRate.num, CodecRate.den, ::av_q2d(ForcedRate), ForcedRate.num,
                   ForcedRate.den);
        S.FrameDelayBase = static_cast<double>(ForcedRate.den) / ForcedRate.num;
    } else if (S.Owner.CheckFrameRate() && StreamRate.num > 0 && StreamRate.den > 0 && CodecRate.num > 0 &&
               ::av_cmp_q(CodecRate, StreamRate) != 0) {
        S.Core.Log(llInfo,
                   "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> "
                   "%2.2f (%d/%d)",
                   St->index, ::av_q2d(CodecRate), CodecRate.num, CodecRate.den, ::av_q2d(StreamRate),
                   StreamRate.num, StreamRate.den);
        S.FrameDelayBase = static_cast<double>(StreamRate.den) / StreamRate.num;
    } else if (CodecRate.num > 0 && CodecRate.den > 0) {
        S.FrameDelayBase = static_cast<double>(CodecRate.den) / CodecRate.num;
    }
    S.VideoWidth = St->codecpar->width;
    S.VideoHeight = St->codecpar->height;
    S.VideoDrained = false;  // a new decoder holds nothing yet, but has given out nothing either
    S.VideoQ.Start();
    return StartDecoder(S, S.VideoDecoder, [&S] { return std::make_unique<TVideoDecoder>(S); });
}

void VideoComponentStop(TPlaybackState& S) {
    S.VideoQ.Abort();
    S.Display.WakeDecoder();
    if (S.VideoDecoder) S.VideoDecoder->Join();
    S.VideoDecoder.reset();
    S.VideoQ.Flush();
    S.VideoCodec.reset();
    if (S.VideoPool) S.VideoPool->FreeBufferPool();
}

}  // namespace corvane
