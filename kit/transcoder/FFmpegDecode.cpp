// Decoding: packets of an input stream become frames that enter the stream's
// filter graphs (after the input hooks), subtitles that go to the subtitle
// encoders and onto the canvas of a video graph, or packets copied to the
// output streams that copy the stream.
#include <algorithm>
#include <cstring>

#include "base/AVFormatStubs.h"
#include "base/AVUtilStubs.h"
#include "convert/FramePicture.h"
#include "transcoder/FFmpeg.h"

namespace corvane {
namespace {

std::string LayoutText(const AVChannelLayout& Layout) {
    char Text[64] = "";
    av::av_channel_layout_describe(&Layout, Text, sizeof Text);
    return Text;
}

const char* SampleFormatName(int Format) {
    const char* Name = av::av_get_sample_fmt_name(static_cast<AVSampleFormat>(Format));
    return Name ? Name : "none";
}

const char* PixelFormatName(int Format) {
    const char* Name = av::av_get_pix_fmt_name(static_cast<AVPixelFormat>(Format));
    return Name ? Name : "none";
}

// The duration of one frame of a decoder in µs, from its frame rate or its time base; 0 when unknown.
int64_t FrameDuration(const TDecoderFacts& Dec, int RepeatPict) {
    if (Dec.FrameRate.num > 0 && Dec.FrameRate.den > 0)
        return av::av_rescale(int64_t(AV_TIME_BASE) * (2 + RepeatPict), Dec.FrameRate.den,
                              2 * int64_t(Dec.FrameRate.num));
    if (Dec.TimeBase.num > 0 && Dec.TimeBase.den > 0)
        return av::av_rescale(int64_t(AV_TIME_BASE) * Dec.TimeBase.num, std::max(Dec.TicksPerFrame, 1),
                              Dec.TimeBase.den);
    return 0;
}

// Sends Packet to the decoder (null: the end of the stream, once) and hands
// every frame it gives back to Handle. A packet that finds the decoder full
// waits until the frames before it were taken. 0, or the decoder's last error.
template <class F>
int Decode(TInputStream& Ist, const AVPacket* Packet, AVFrame* Frame, F&& Handle) {
    AVCodecContext* Dec = Ist.CodecContext.get();
    int Error = 0;
    auto ReceiveAll = [&] {
        for (int Errors = 0;;) {
            const int Ret = av::avcodec_receive_frame(Dec, Frame);
            if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) return;
            if (Ret < 0) {
                Error = Ret;
                if (++Errors > 64) return;  // a decoder that only fails
                continue;
            }
            Handle(Frame);
            av::av_frame_unref(Frame);
        }
    };
    int Ret = 0;
    if (Packet) {
        Ret = av::avcodec_send_packet(Dec, Packet);
        if (Ret == AVERROR(EAGAIN)) {
            ReceiveAll();
            Ret = av::avcodec_send_packet(Dec, Packet);
        }
    } else if (!Ist.DecoderDrained) {
        Ist.DecoderDrained = 1;
        Ret = av::avcodec_send_packet(Dec, nullptr);
    }
    if (Ret < 0 && Ret != AVERROR_EOF) Error = Ret;
    ReceiveAll();
    return Error;
}

}  // namespace

// ---- Packets ----

int TCustomFFmpeg::OutputPacket(TInputStream& Ist, const AVPacket* Packet) {
    // The stream as it was when the packet was read (its reader may be changing it now).
    const TStreamFacts& St = Ist.Demuxed;
    const AVCodecContext* Dec = Ist.CodecContext.get();
    const AVMediaType Type = St.Type;
    if (!Ist.SawFirstTs) {
        // The clock of a stream whose packets carry no time (a raw stream)
        // starts at the input's start: for a joined input, where the input
        // before it ended.
        const int64_t Start = InputFiles[Ist.FileIndex]->JoinStart;
        Ist.Dts = St.AverageFrameRate.num
                      ? -std::llround(Dec->has_b_frames * double(AV_TIME_BASE) / av_q2d(St.AverageFrameRate))
                      : 0;
        Ist.Pts = Start;
        if (Packet && Packet->pts != AV_NOPTS_VALUE && !Ist.DecodingNeeded) {
            Ist.Dts += av::av_rescale_q(Packet->pts, St.TimeBase, AV_TIME_BASE_Q);
            Ist.Pts = Ist.Dts;
        } else {
            Ist.Dts += Start;
        }
        Ist.SawFirstTs = 1;
    }
    if (Ist.NextDts == AV_NOPTS_VALUE) Ist.NextDts = Ist.Dts;
    if (Ist.NextPts == AV_NOPTS_VALUE) Ist.NextPts = Ist.Pts;

    TPacketPtr Work;
    if (Packet) {
        Work.reset(av::av_packet_clone(Packet));
        if (!Work) return AVERROR(ENOMEM);
        if (Packet->dts != AV_NOPTS_VALUE) {
            Ist.NextDts = Ist.Dts = av::av_rescale_q(Packet->dts, St.TimeBase, AV_TIME_BASE_Q);
            if (Type != AVMEDIA_TYPE_VIDEO || !Ist.DecodingNeeded) Ist.NextPts = Ist.Pts = Ist.Dts;
        }
    }

    if (Ist.DecodingNeeded && !Ist.DecoderClosed) {
        Ist.Pts = Ist.NextPts;
        Ist.Dts = Ist.NextDts;
        int Ret;
        switch (Dec->codec_type) {
            case AVMEDIA_TYPE_AUDIO:
                Ret = DecodeAudio(Ist, Work.get());
                break;
            case AVMEDIA_TYPE_VIDEO:
                Ret = DecodeVideo(Ist, Work.get());
                if (Packet) {
                    const int64_t Duration =
                        Packet->duration > 0 ? av::av_rescale_q(Packet->duration, St.TimeBase, AV_TIME_BASE_Q)
                                             : FrameDuration(VideoDecoderFacts(Ist), 0);
                    if (Ist.Dts != AV_NOPTS_VALUE && Duration)
                        Ist.NextDts += Duration;
                    else
                        Ist.NextDts = AV_NOPTS_VALUE;
                }
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                Ret = TranscodeSubtitles(Ist, Work.get());
                break;
            default:
                return -1;
        }
        if (Ret < 0) return Ret;
    }

    if (!Ist.DecodingNeeded) {
        RateEmuSleep(Ist);
        Ist.Dts = Ist.NextDts;
        if (Packet && Ist.NextDts != AV_NOPTS_VALUE) {
            if (Packet->duration > 0)
                Ist.NextDts += av::av_rescale_q(Packet->duration, St.TimeBase, AV_TIME_BASE_Q);
            else if (Type == AVMEDIA_TYPE_AUDIO && St.SampleRate > 0)
                Ist.NextDts += av::av_rescale(St.FrameSize, AV_TIME_BASE, St.SampleRate);
            else if (Type == AVMEDIA_TYPE_VIDEO)
                Ist.NextDts += FrameDuration(TDecoderFacts::Of(Dec), 0);
        }
        Ist.Pts = Ist.Dts;
        Ist.NextPts = Ist.NextDts;
    }

    if (Packet)
        for (int32_t I = WindowFirst; I <= WindowLast; ++I) {
            TOutputStream& Ost = *OutputStreams[I];
            if (!CheckOutputConstraints(Ist, Ost) || Ost.EncodingNeeded) continue;
            DoStreamCopy(Ist, Ost, Packet);
        }
    return 0;
}

bool TCustomFFmpeg::CheckOutputConstraints(const TInputStream& Ist, const TOutputStream& Ost) const {
    if (Ost.SourceIndex < 0 || InputStreams[Ost.SourceIndex].get() != &Ist) return false;
    // An output that ended (its time, size or frame limit) takes nothing more.
    if (Ost.Finished) return false;
    const TOutputFile& File = *OutputFiles[Ost.FileIndex];
    return !(File.StartTime != 0 && Ist.Pts < File.StartTime);
}

void TCustomFFmpeg::RateEmuSleep(const TInputStream& Ist) {
    if (!InputFiles[Ist.FileIndex]->RateEmu || Ist.Dts == AV_NOPTS_VALUE) return;
    // In short slices, so that a stop request is seen.
    for (;;) {
        const int64_t Ahead = Ist.Dts - (av::av_gettime() - Ist.Start);
        if (Ahead <= 0 || Aborted) return;
        av::av_usleep(unsigned(std::min<int64_t>(Ahead, 100000)));
    }
}

// ---- Audio ----

int TCustomFFmpeg::DecodeAudio(TInputStream& Ist, AVPacket* Packet) {
    TSoundPacket& Sound = FSoundPackets[&Ist];
    const TDecodeFeed::THandler Handle = SoundHandler(Ist);
    const auto Staged = FDecodeStages.find(&Ist);
    int Ret = 0;
    if (Staged != FDecodeStages.end() || (Packet && !Ist.DecoderDrained && SoundMayDecodeAhead(Ist))) {
        // What the packet before gave comes first, with its errors.
        TDecodeFeed& Stage = DecodeStageOf(Ist);
        Stage.TakeAll(Handle);
        Ret = Stage.TakeError();
        if (Ret >= 0) Ret = Sound.Error;
        Sound = {Packet ? Packet->pts : AV_NOPTS_VALUE};
        if (Packet) {
            TPacketPtr Queued(av::av_packet_alloc());
            if (!Queued) return AVERROR(ENOMEM);
            av::av_packet_move_ref(Queued.get(), Packet);
            const int Sent = Stage.Send(std::move(Queued), Handle);
            if (Ret >= 0) Ret = Sent;
        } else {
            Ist.DecoderDrained = 1;
            const int Drained = Stage.Finish(Handle);
            FDecodeStages.erase(&Ist);
            if (Ret >= 0) Ret = Drained < 0 ? Drained : Sound.Error;
        }
    } else {
        if (!Ist.DecodedFrame) Ist.DecodedFrame.reset(av::av_frame_alloc());
        if (!Ist.DecodedFrame) return AVERROR(ENOMEM);
        Sound = {Packet ? Packet->pts : AV_NOPTS_VALUE};
        Ret = Decode(Ist, Packet, Ist.DecodedFrame.get(), [&](AVFrame* Frame) { Handle(Frame, {}); });
        if (Ret >= 0) Ret = Sound.Error;
    }
    if (!Packet) SendEofToFilters(Ist);
    return Ret;
}

bool TCustomFFmpeg::SoundMayDecodeAhead(const TInputStream& Ist) const {
    for (const auto& Ost : OutputStreams) {
        const bool Source = Ost->SourceIndex >= 0 && InputStreams[Ost->SourceIndex].get() == &Ist;
        if (Source && !Ost->EncodingNeeded) return false;
        if (Ost->SyncIst == &Ist && Ost->CodecContext && Ost->CodecContext->codec_type == AVMEDIA_TYPE_VIDEO)
            return false;
    }
    return true;
}

TDecodeFeed::THandler TCustomFFmpeg::SoundHandler(TInputStream& Ist) {
    return [this, &Ist, &Sound = FSoundPackets[&Ist]](AVFrame* Frame, const TDecoderFacts&) {
        TakeDecodedSound(Ist, Frame, Sound);
    };
}

void TCustomFFmpeg::SettleSound(TInputStream& Ist) {
    const auto Stage = FDecodeStages.find(&Ist);
    if (Stage == FDecodeStages.end() || Ist.CodecContext->codec_type != AVMEDIA_TYPE_AUDIO) return;
    Stage->second->TakeAll(SoundHandler(Ist));
}

void TCustomFFmpeg::TakeDecodedSound(TInputStream& Ist, AVFrame* Frame, TSoundPacket& Packet) {
    AVCodecContext* Dec = Ist.CodecContext.get();
    if (Frame->sample_rate < 1) {
        av::av_log(Dec, AV_LOG_ERROR, "Sample rate %d invalid\n", Frame->sample_rate);
        Packet.Error = AVERROR_INVALIDDATA;
        return;
    }
    if (Frame->nb_samples < 1)
        FatalErrorFmt("the decoder \"%s\" return bad result.", Ist.Decoder ? Ist.Decoder->name : "");
    const int64_t Duration = av::av_rescale(Frame->nb_samples, AV_TIME_BASE, Frame->sample_rate);
    Ist.NextPts += Duration;
    Ist.NextDts += Duration;
    if (OnAudioInputHook && av::av_frame_make_writable(Frame) >= 0)
        RunAudioHook(OnAudioInputHook, Frame, Ist.Pts);
    RateEmuSleep(Ist);
    if (Frame->format != Ist.ResampleSampleFmt || Frame->ch_layout.nb_channels != Ist.ResampleChannels ||
        av::av_channel_layout_compare(&Frame->ch_layout, &Ist.ResampleChannelLayout) != 0 ||
        Frame->sample_rate != Ist.ResampleSampleRate) {
        // The decoder's context is its stage's while it has one: the run's own description then.
        AVChannelLayout& Layout = Ist.Sound.Known ? Ist.Sound.Layout : Dec->ch_layout;
        if (!GuessInputChannelLayout(Ist, Layout))
            FatalErrorFmt("Unable to find default channel layout for Input Stream #%d.%d", Ist.FileIndex,
                          Ist.Stream->index);
        if (Frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC &&
            Layout.nb_channels == Frame->ch_layout.nb_channels)
            av::av_channel_layout_copy(&Frame->ch_layout, &Layout);
        FFLogger()->Log(
            this, llInfo,
            Format("Input stream #%d:%d frame changed from rate:%d fmt:%s ch:%d chl:%s to "
                   "rate:%d fmt:%s ch:%d chl:%s",
                   Ist.FileIndex, Ist.Stream->index, Ist.ResampleSampleRate,
                   SampleFormatName(Ist.ResampleSampleFmt), Ist.ResampleChannels,
                   LayoutText(Ist.ResampleChannelLayout), Frame->sample_rate, SampleFormatName(Frame->format),
                   Frame->ch_layout.nb_channels, LayoutText(Frame->ch_layout)));
        Ist.ResampleSampleFmt = Frame->format;
        Ist.ResampleChannels = Frame->ch_layout.nb_channels;
        Ist.ResampleSampleRate = Frame->sample_rate;
        av::av_channel_layout_uninit(&Ist.ResampleChannelLayout);
        av::av_channel_layout_copy(&Ist.ResampleChannelLayout, &Frame->ch_layout);
        // The graphs' sources are built from the decoder's description; the
        // decoder's context says it too (a decoder on a stage of its own sets
        // it before its next packet).
        if (Ist.Sound.Known) {
            Ist.Sound.SampleFormat = static_cast<AVSampleFormat>(Frame->format);
            Ist.Sound.SampleRate = Frame->sample_rate;
            av::av_channel_layout_uninit(&Layout);
            av::av_channel_layout_copy(&Layout, &Frame->ch_layout);
        }
        if (const auto Stage = FDecodeStages.find(&Ist); Stage != FDecodeStages.end()) {
            Stage->second->SetSoundFormat(*Frame);
        } else {
            Dec->sample_fmt = static_cast<AVSampleFormat>(Frame->format);
            Dec->sample_rate = Frame->sample_rate;
            av::av_channel_layout_uninit(&Dec->ch_layout);
            av::av_channel_layout_copy(&Dec->ch_layout, &Frame->ch_layout);
        }
        ReconfigureGraphsOf(Ist);
    }

    AVRational TimeBase;
    if (Frame->pts != AV_NOPTS_VALUE) {
        const AVRational PacketBase = Ist.Sound.Known ? Ist.Sound.PacketTimeBase : Dec->pkt_timebase;
        TimeBase = PacketBase.num ? PacketBase : Ist.Demuxed.TimeBase;
        // The stream's clock follows the decoder (it may give its frames
        // late); what comes next starts where this frame ends, or a jump
        // of the timestamps would be measured one frame short.
        Ist.Dts = Ist.Pts = av::av_rescale_q(Frame->pts, TimeBase, AV_TIME_BASE_Q);
        Ist.NextDts = Ist.NextPts = Ist.Pts + Duration;
    } else if (Packet.Pts != AV_NOPTS_VALUE && !Packet.PtsUsed) {
        Frame->pts = Packet.Pts;
        Packet.PtsUsed = true;
        TimeBase = Ist.Demuxed.TimeBase;
    } else {
        Frame->pts = Ist.Dts;
        TimeBase = AV_TIME_BASE_Q;
    }
    if (Frame->pts != AV_NOPTS_VALUE) {
        const AVRational SampleBase{1, Frame->sample_rate};
        Frame->pts = av::av_rescale_delta(TimeBase, Frame->pts, SampleBase, Frame->nb_samples,
                                          &Ist.FilterInRescaleDeltaLast, SampleBase);
    }
    FeedFilters(Ist, Frame);
}

// ---- Video ----

TDecoderFacts TCustomFFmpeg::VideoDecoderFacts(const TInputStream& Ist) const {
    const auto Stage = FDecodeStages.find(&Ist);
    return Stage != FDecodeStages.end() ? Stage->second->Facts() : TDecoderFacts::Of(Ist.CodecContext.get());
}

int TCustomFFmpeg::DecodeVideo(TInputStream& Ist, AVPacket* Packet) {
    if (Packet && Ist.Dts != AV_NOPTS_VALUE)
        Packet->dts = av::av_rescale_q(Ist.Dts, AV_TIME_BASE_Q, Ist.Demuxed.TimeBase);
    auto Handle = [&](AVFrame* Decoded, const TDecoderFacts& Dec) { TakeDecodedPicture(Ist, Decoded, Dec); };
    int Ret = 0;
    if (Packet) {
        TPacketPtr Queued(av::av_packet_alloc());
        if (!Queued) return AVERROR(ENOMEM);
        av::av_packet_move_ref(Queued.get(), Packet);
        Ret = DecodeStageOf(Ist).Send(std::move(Queued), Handle);
    } else if (!Ist.DecoderDrained) {
        Ist.DecoderDrained = 1;
        Ret = DecodeStageOf(Ist).Finish(Handle);
        FDecodeStages.erase(&Ist);
    }
    if (!Packet) SendEofToFilters(Ist);
    return Ret;
}

bool TCustomFFmpeg::TakeReadyFrames(TInputStream& Ist) {
    const auto Stage = FDecodeStages.find(&Ist);
    if (Stage == FDecodeStages.end()) return false;
    if (Ist.CodecContext->codec_type == AVMEDIA_TYPE_AUDIO)
        return Stage->second->TakeIfIdle(SoundHandler(Ist));
    return Stage->second->TakeReady(
        [&](AVFrame* Decoded, const TDecoderFacts& Dec) { TakeDecodedPicture(Ist, Decoded, Dec); });
}

void TCustomFFmpeg::TakeDecodedPicture(TInputStream& Ist, AVFrame* Decoded, const TDecoderFacts& Dec) {
    // The stream as it was at the latest packet read (its reader may be changing it now).
    const TStreamFacts& St = Ist.Demuxed;
    const int Index = Ist.Stream->index;
    if (Ist.TopFieldFirst >= 0) Decoded->top_field_first = Ist.TopFieldFirst;
    const int64_t Best = Decoded->best_effort_timestamp;
    if (Best != AV_NOPTS_VALUE) {
        Decoded->pts = Best;
        Ist.NextPts = Ist.Pts = av::av_rescale_q(Best, St.TimeBase, AV_TIME_BASE_Q);
    } else {
        // A picture without a time follows the one before it.
        Ist.Pts = Ist.NextPts;
        Decoded->pts = Ist.Pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                                 : av::av_rescale_q(Ist.Pts, AV_TIME_BASE_Q, St.TimeBase);
    }
    if (DebugTs)
        FFLogger()->Log(
            this, llInfo,
            Format("decoder -> ist_index:%d type:video frame_pts:%s frame_pts_time:%s "
                   "best_effort_ts:%d best_effort_ts_time:%s keyframe:%d frame_type:%d ",
                   Index, TimestampText(Decoded->pts), TimestampTimeText(Decoded->pts, St.TimeBase), Best,
                   TimestampTimeText(Best, St.TimeBase), Decoded->key_frame, int(Decoded->pict_type)));
    const int64_t Duration = Decoded->pkt_duration > 0
                                 ? av::av_rescale_q(Decoded->pkt_duration, St.TimeBase, AV_TIME_BASE_Q)
                                 : FrameDuration(Dec, Decoded->repeat_pict);

    // The decoded frame stays the stage's; what goes on is the engine's own reference.
    TFramePtr Frame(av::av_frame_alloc());
    if (!Frame || av::av_frame_ref(Frame.get(), Decoded) < 0) FatalError("av_mallocz() failed");
    PreProcessVideoFrame(Ist, Frame);
    RateEmuSleep(Ist);
    if (St.SampleAspectRatio.num) Frame->sample_aspect_ratio = St.SampleAspectRatio;

    bool NewFormat = false;
    if (Frame->width != Ist.ResampleWidth || Frame->height != Ist.ResampleHeight ||
        Frame->format != Ist.ResamplePixFmt) {
        FFLogger()->Log(
            this, llInfo,
            Format("Input stream #%d:%d frame changed from size:%dx%d fmt:%s to size:%dx%d fmt:%s",
                   Ist.FileIndex, Index, Ist.ResampleWidth, Ist.ResampleHeight,
                   PixelFormatName(Ist.ResamplePixFmt), Frame->width, Frame->height,
                   PixelFormatName(Frame->format)));
        Ist.ResampleWidth = Frame->width;
        Ist.ResampleHeight = Frame->height;
        Ist.ResamplePixFmt = Frame->format;
        if (Ist.ReinitFilters) {
            ReconfigureGraphsOf(Ist);
            NewFormat = true;
        }
    }
    if (!Frame->sample_aspect_ratio.num) Frame->sample_aspect_ratio = Dec.SampleAspectRatio;
    FeedFilters(Ist, Frame.get(), NewFormat);
    if (Ist.NextPts != AV_NOPTS_VALUE) Ist.NextPts += Duration;
    // Several pictures may be taken in a row: each goes on to its encoder
    // before the next enters the graphs, as it would with one per packet.
    if (!Aborted) ReapFilters();
}

TDecodeFeed& TCustomFFmpeg::DecodeStageOf(TInputStream& Ist) {
    std::unique_ptr<TDecodeFeed>& Stage = FDecodeStages[&Ist];
    if (Stage) return *Stage;
    AVCodecContext* Dec = Ist.CodecContext.get();
    const bool Sound = Dec->codec_type == AVMEDIA_TYPE_AUDIO;
    if (Sound && !Ist.Sound.Known) {
        // From now on the context is the stage's; what the run reads of it is copied once.
        Ist.Sound.Known = true;
        Ist.Sound.SampleFormat = Dec->sample_fmt;
        Ist.Sound.SampleRate = Dec->sample_rate;
        av::av_channel_layout_copy(&Ist.Sound.Layout, &Dec->ch_layout);
        Ist.Sound.PacketTimeBase = Dec->pkt_timebase;
    }
    Stage = std::make_unique<TDecodeFeed>(Dec, Sound);
    return *Stage;
}

void TCustomFFmpeg::PreProcessVideoFrame(TInputStream& Ist, TFramePtr& Frame) {
    ++Ist.HookFrameCount;
    if (!HasInputHooks()) return;
    const auto Format = static_cast<AVPixelFormat>(Frame->format);
    const int Width = Frame->width, Height = Frame->height;
    constexpr int Align = 32;
    const int Size = av::av_image_get_buffer_size(Format, Width, Height, Align);
    if (Size < 0) {
        FFLogger()->Log(this, llError, "avpicture_get_size() returns error.");
        return;
    }
    // The hooked copy lives in a pooled buffer of its own: the graphs may keep
    // it after the next picture was decoded.
    TBufferRefPtr Buffer(PooledBuffer(FPreProcessPool, FPreProcessSize, Size));
    TFramePtr Copy(Buffer ? av::av_frame_alloc() : nullptr);
    if (!Copy) {
        FFLogger()->Log(this, llError, "memory malloc error in pre_process_video_frame().");
        return;
    }
    Copy->format = Format;
    Copy->width = Width;
    Copy->height = Height;
    av::av_image_fill_arrays(Copy->data, Copy->linesize, Buffer->data, Format, Width, Height, Align);
    Copy->buf[0] = Buffer.release();
    av::av_image_copy(Copy->data, Copy->linesize, const_cast<const uint8_t**>(Frame->data), Frame->linesize,
                      Format, Width, Height);
    av::av_frame_copy_props(Copy.get(), Frame.get());

    RunInputHooks(PictureOfFrame(Copy.get()), {Format, Width, Height}, Ist.HookFrameCount, Ist.Pts);
    Frame = std::move(Copy);
}

// ---- Graphs ----

bool TCustomFFmpeg::StagedGraph(const TFilterGraph& Graph) {
    if (Graph.GraphDesc || Graph.Inputs.Count() != 1 || Graph.Outputs.Count() != 1) return false;
    const TInputFilter& Input = *Graph.Inputs[0];
    const TOutputFilter& Output = *Graph.Outputs[0];
    return Input.Filter && Output.Filter && Output.Ost && Input.Ist && !Input.Subtitles && !Input.Pictures &&
           Input.Ist->CodecContext->codec_type == AVMEDIA_TYPE_VIDEO;
}

TFilterFeed* TCustomFFmpeg::FilterStageOf(const TFilterGraph& Graph) {
    const auto Stage = FFilterStages.find(&Graph);
    return Stage != FFilterStages.end() ? Stage->second.get() : nullptr;
}

TFilterFeed& TCustomFFmpeg::StartFilterStage(TFilterGraph& Graph) {
    std::shared_ptr<const TPictureGraphRecipe>& Recipe = FGraphRecipes[&Graph];
    if (!Recipe) Recipe = std::make_shared<const TPictureGraphRecipe>(PictureGraphRecipe(Graph));
    TPictureGraph Taken{std::move(Graph.Graph), Graph.Inputs[0]->Filter, Graph.Outputs[0]->Filter};
    // The record keeps the names of the graph's ends, which nothing but the stage uses until it ends.
    std::unique_ptr<TFilterFeed>& Stage = FFilterStages[&Graph];
    Stage = std::make_unique<TFilterFeed>(std::move(Taken), Recipe);
    return *Stage;
}

TFilterFeed::THandler TCustomFFmpeg::FilteredHandler(const TFilterGraph& Graph) {
    TOutputStream* Ost = Graph.Outputs[0]->Ost;
    return [this, Ost](AVFrame* Frame, const TSinkFacts& Sink) { EncodeFiltered(*Ost, Frame, Sink); };
}

namespace {
// The graph a stage gives back is the run's again, with its ends.
void Adopt(TFilterGraph& Graph, TPictureGraph Back) {
    Graph.Graph = std::move(Back.Graph);
    Graph.Inputs[0]->Filter = Back.Source;
    Graph.Outputs[0]->Filter = Back.Sink;
}
}  // namespace

void TCustomFFmpeg::EndFilterStage(TFilterGraph& Graph) {
    const auto Found = FFilterStages.find(&Graph);
    if (Found == FFilterStages.end()) return;
    TFilterFeed& Stage = *Found->second;
    const int Ret = Stage.Settle(FilteredHandler(Graph));
    const bool GraphFailed = Stage.GraphFailed();
    Adopt(Graph, Stage.GiveBack());
    FFilterStages.erase(Found);
    if (GraphFailed) FatalError("Error reinitializing filters!");
    if (Ret < 0) FatalError("Failed to inject frame into filter network");
}

void TCustomFFmpeg::DropFilterStages() {
    for (auto& [Graph, Stage] : FFilterStages) Adopt(*Graph, Stage->GiveBack());
    FFilterStages.clear();
}

void TCustomFFmpeg::FeedFilters(TInputStream& Ist, AVFrame* Frame, bool NewFormat) {
    const bool Video = Ist.CodecContext->codec_type == AVMEDIA_TYPE_VIDEO;
    for (TInputFilter* Input : Ist.Filters) {
        if (!Input->Filter) continue;
        if (Video && StagedGraph(*Input->Graph)) {
            TFilterFeed* Stage = FilterStageOf(*Input->Graph);
            // A stage that runs builds its graph anew for the picture; a graph
            // that had none was built for it before.
            const bool Rebuild = NewFormat && Stage;
            if (!Stage) Stage = &StartFilterStage(*Input->Graph);
            TFramePtr Copy(av::av_frame_clone(Frame));
            if (!Copy) FatalError("av_mallocz() failed");
            const TFilterFeed::THandler Handle = FilteredHandler(*Input->Graph);
            const int Ret = Rebuild ? Stage->SendNewFormat(std::move(Copy),
                                                           PictureInputOf(Ist, Ist.ResamplePixFmt), Handle)
                                    : Stage->Send(std::move(Copy), Handle);
            if (Ret < 0) {
                // The pictures the graph gave before it failed are encoded before the run ends.
                EndFilterStage(*Input->Graph);
                FatalError("Failed to inject frame into filter network");
            }
            continue;
        }
        const int Ret = av::av_buffersrc_add_frame_flags(Input->Filter, Frame,
                                                         AV_BUFFERSRC_FLAG_PUSH | AV_BUFFERSRC_FLAG_KEEP_REF);
        if (Ret < 0) {
            if (Video) FatalError("Failed to inject frame into filter network");
            FFLogger()->Log(this, llError, ErrorText("Failed to inject frame into filter network", Ret));
        }
    }
}

void TCustomFFmpeg::SendEofToFilters(TInputStream& Ist) {
    // A source that already ended refuses a second end: nothing is lost.
    auto End = [](TInputFilter& Input) {
        const int Ignored = av::av_buffersrc_add_frame_flags(Input.Filter, nullptr, AV_BUFFERSRC_FLAG_PUSH);
        (void)Ignored;
    };
    for (TInputFilter* Input : Ist.Filters) {
        // The canvas of subtitles drawn over pictures ends with those pictures (below).
        if (!Input->Filter || Input->Pictures) continue;
        TInputFilter* Canvas = Input->Subtitles;
        if (Canvas && Canvas->Filter) {
            // The picture and its subtitles end together (the graph ends with
            // the first of them): the canvas is brought up to the last picture.
            TInputStream& Subtitles = *Canvas->Ist;
            const int64_t Last = Ist.Pts == AV_NOPTS_VALUE
                                     ? AV_NOPTS_VALUE
                                     : av::av_rescale_q(Ist.Pts, AV_TIME_BASE_Q, Subtitles.Demuxed.TimeBase);
            if (Last != AV_NOPTS_VALUE && Last > Subtitles.Sub2Video.LastPts) Sub2VideoPush(Subtitles, Last);
        }
        if (TFilterFeed* Stage = FilterStageOf(*Input->Graph)) {
            Stage->Send(TFramePtr(), FilteredHandler(*Input->Graph));
        } else {
            End(*Input);
        }
        if (Canvas && Canvas->Filter) {
            End(*Canvas);
            Canvas->Filter = nullptr;
        }
    }
}

void TCustomFFmpeg::ReconfigureGraphsOf(TInputStream& Ist) {
    // A graph on a stage of its own builds itself anew when the picture
    // reaches it (FeedFilters); the others are rebuilt here.
    auto Rebuilt = [&](const TFilterGraph& Graph) {
        return IstInFilterGraph(Graph, Ist) && !FilterStageOf(Graph);
    };
    if (std::none_of(FilterGraphs.begin(), FilterGraphs.end(),
                     [&](const auto& Graph) { return Rebuilt(*Graph); }))
        return;
    // What the graphs delivered so far is encoded before they are rebuilt.
    ReapFilters();
    // The graphs' sources are built from what the picture decoders said
    // last (DecoderFactsOf) and from the run's own description of the sound
    // (TInputStream::Sound): no stage's context is looked at.
    for (auto& Graph : FilterGraphs) {
        if (!Rebuilt(*Graph)) continue;
        if (ConfigureFilterGraph(*Graph) < 0) FatalError("Error reinitializing filters!");
        for (auto& Output : Graph->Outputs) {
            const TOutputStream* Ost = Output->Ost;
            if (!Ost || !Output->Filter || !Ost->Encoder) continue;
            const AVCodecContext* Enc = Ost->CodecContext.get();
            if (Enc->codec_type == AVMEDIA_TYPE_AUDIO &&
                !(Ost->Encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && Enc->frame_size > 0)
                av::av_buffersink_set_frame_size(Output->Filter, unsigned(Enc->frame_size));
        }
    }
}

// ---- Subtitles ----

int TCustomFFmpeg::TranscodeSubtitles(TInputStream& Ist, AVPacket* Packet) {
    AVCodecContext* Dec = Ist.CodecContext.get();
    TPacketPtr Empty;
    if (!Packet) {
        Empty.reset(av::av_packet_alloc());
        if (!Empty) return AVERROR(ENOMEM);
        Packet = Empty.get();
    }
    TSubtitle Subtitle;  // freed also when an output fails on it
    int Got = 0;
    int Ret = av::avcodec_decode_subtitle2(Dec, Subtitle.Get(), &Got, Packet);
    if (Ret < 0 || !Got) {
        if (Empty) Sub2VideoFlush(Ist);
        return Ret;
    }
    if (Ist.FixSubDuration) {
        // Each subtitle ends when the next begins: the output is one subtitle late.
        TPreviousSubtitle& Prev = Ist.PrevSub;
        if (Prev.GotOutput && Subtitle->pts != AV_NOPTS_VALUE && Prev.Subtitle->pts != AV_NOPTS_VALUE) {
            const int64_t End = av::av_rescale(Subtitle->pts - Prev.Subtitle->pts, 1000, AV_TIME_BASE);
            if (End < Prev.Subtitle->end_display_time) {
                av::av_log(Dec, AV_LOG_DEBUG, "Subtitle duration reduced from %d to %d\n",
                           int(Prev.Subtitle->end_display_time), int(End));
                Prev.Subtitle->end_display_time = uint32_t(End);
            }
        }
        std::swap(Got, Prev.GotOutput);
        std::swap(Ret, Prev.Ret);
        Subtitle.Swap(Prev.Subtitle);
        if (!Got) return Ret;
    }
    Sub2VideoUpdate(Ist, Subtitle.Get());
    if (Subtitle->num_rects) {
        RateEmuSleep(Ist);
        for (int32_t I = WindowFirst; I <= WindowLast; ++I) {
            TOutputStream& Ost = *OutputStreams[I];
            if (!CheckOutputConstraints(Ist, Ost) || !Ost.EncodingNeeded) continue;
            DoSubtitleOut(OutputFiles[Ost.FileIndex]->Ctx.get(), Ost, Ist, Subtitle.Get());
        }
    }
    return Ret;
}

void TCustomFFmpeg::Sub2VideoUpdate(TInputStream& Ist, const AVSubtitle* Subtitle) {
    TSubtitleCanvas& Canvas = Ist.Sub2Video;
    if (!Canvas.Frame) return;
    const AVRational TimeBase = Ist.Demuxed.TimeBase;
    int64_t Start, End;
    if (Subtitle) {
        const int64_t Pts = Subtitle->pts != AV_NOPTS_VALUE ? Subtitle->pts : Ist.Pts;
        Start =
            av::av_rescale_q(Pts + int64_t(Subtitle->start_display_time) * 1000, AV_TIME_BASE_Q, TimeBase);
        End = av::av_rescale_q(Pts + int64_t(Subtitle->end_display_time) * 1000, AV_TIME_BASE_Q, TimeBase);
    } else {
        Start = Canvas.EndPts;
        End = INT64_MAX;
    }
    // The graphs may still hold the canvas pushed before: draw on a picture of our own.
    AVFrame* Frame = Canvas.Frame.get();
    if (av::av_frame_make_writable(Frame) < 0) {
        FFLogger()->Log(this, llError, "sub2video: cannot get a canvas");
        return;
    }
    for (int Y = 0; Y < Frame->height; ++Y)
        std::memset(Frame->data[0] + Y * Frame->linesize[0], 0, size_t(Frame->width) * 4);
    for (unsigned R = 0; Subtitle && R < Subtitle->num_rects; ++R) {
        const AVSubtitleRect* Rect = Subtitle->rects[R];
        if (!Rect || Rect->type != SUBTITLE_BITMAP || !Rect->data[0] || !Rect->data[1]) {
            FFLogger()->Log(this, llWarning, "sub2video: non-bitmap subtitle");
            continue;
        }
        if (Rect->x < 0 || Rect->y < 0 || Rect->w < 0 || Rect->h < 0 || Rect->x + Rect->w > Frame->width ||
            Rect->y + Rect->h > Frame->height) {
            FFLogger()->Log(this, llWarning, "sub2video: rectangle overflowing");
            continue;
        }
        // Each byte indexes the rectangle's palette of 32-bit colours.
        uint32_t Palette[256] = {};
        std::memcpy(Palette, Rect->data[1], sizeof(uint32_t) * size_t(std::clamp(Rect->nb_colors, 0, 256)));
        for (int Y = 0; Y < Rect->h; ++Y) {
            const uint8_t* Source = Rect->data[0] + Y * Rect->linesize[0];
            auto* Target =
                reinterpret_cast<uint32_t*>(Frame->data[0] + (Rect->y + Y) * Frame->linesize[0]) + Rect->x;
            for (int X = 0; X < Rect->w; ++X) Target[X] = Palette[Source[X]];
        }
    }
    Canvas.YuvaStale = true;
    Sub2VideoPush(Ist, Start);
    Canvas.EndPts = End;
}

void TCustomFFmpeg::Sub2VideoPush(TInputStream& Ist, int64_t Pts) {
    TSubtitleCanvas& Canvas = Ist.Sub2Video;
    AVFrame* Frame = Canvas.Frame.get();
    if (!Frame) return;
    Frame->pts = Pts;
    Canvas.LastPts = Pts;
    for (TInputFilter* Input : Ist.Filters) {
        if (!Input->Filter) continue;
        AVFrame* Shown = Frame;
        if (Input->Pictures) {
            // Drawn over pictures: the canvas converted once for each change.
            if (!Sub2VideoYuva(Canvas)) continue;
            Shown = Canvas.Yuva.get();
            Shown->pts = Pts;
        }
        if (av::av_buffersrc_add_frame_flags(
                Input->Filter, Shown,
                AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH | AV_BUFFERSRC_FLAG_NO_CHECK_FORMAT) < 0)
            FFLogger()->Log(this, llWarning, "sub2video: the canvas was refused by its graph");
    }
}

bool TCustomFFmpeg::Sub2VideoYuva(TSubtitleCanvas& Canvas) {
    const AVFrame* Frame = Canvas.Frame.get();
    AVFrame* Yuva = Canvas.Yuva.get();
    auto Fail = [&] {
        Canvas.Yuva.reset();
        FFLogger()->Log(this, llError, "sub2video: cannot get a canvas");
        return false;
    };
    if (!Yuva || Yuva->width != Frame->width || Yuva->height != Frame->height) {
        Canvas.Yuva.reset(av::av_frame_alloc());
        Yuva = Canvas.Yuva.get();
        if (!Yuva) return Fail();
        Yuva->format = AV_PIX_FMT_YUVA420P;
        Yuva->width = Frame->width;
        Yuva->height = Frame->height;
        if (av::av_frame_get_buffer(Yuva, 32) < 0) return Fail();
        Canvas.YuvaStale = true;
    }
    if (!Canvas.YuvaStale) return true;
    Canvas.YuvaConverter.reset(av::sws_getCachedContext(
        Canvas.YuvaConverter.release(), Frame->width, Frame->height, AV_PIX_FMT_BGRA, Frame->width,
        Frame->height, AV_PIX_FMT_YUVA420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    // The graphs may still hold the picture pushed before: the new one goes into a picture of its own.
    if (!Canvas.YuvaConverter || av::av_frame_make_writable(Yuva) < 0) return Fail();
    av::sws_scale(Canvas.YuvaConverter.get(), Frame->data, Frame->linesize, 0, Frame->height, Yuva->data,
                  Yuva->linesize);
    Canvas.YuvaStale = false;
    return true;
}

void TCustomFFmpeg::Sub2VideoHeartbeat(TInputStream& Ist, int64_t Pts) {
    if (Pts == AV_NOPTS_VALUE) return;
    // Every canvas of the same input is shown again as time goes by, so that
    // the graphs it feeds never wait for it; but it stays behind the packets
    // read by SubtitleLateness: pictures are stored ahead of the time they
    // are shown (a DVD's by up to about a second), subtitles not, so a
    // subtitle read after the pictures it belongs to still reaches them.
    const TInputFile& File = *InputFiles[Ist.FileIndex];
    for (int32_t I = 0; I < File.StreamCount; ++I) {
        TInputStream& Other = *InputStreams[File.FirstStreamIndex + I];
        if (!Other.Sub2Video.Frame) continue;
        const AVRational OtherBase = Other.Demuxed.TimeBase;
        const int64_t P = av::av_rescale_q(Pts, Ist.Demuxed.TimeBase, OtherBase) -
                          av::av_rescale_q(SubtitleLateness, AV_TIME_BASE_Q, OtherBase) - 1;
        if (P <= Other.Sub2Video.LastPts) continue;
        if (P >= Other.Sub2Video.EndPts) Sub2VideoUpdate(Other, nullptr);
        unsigned Requests = 0;
        for (TInputFilter* Input : Other.Filters)
            if (Input->Filter) Requests += unsigned(av::av_buffersrc_get_nb_failed_requests(Input->Filter));
        if (Requests) Sub2VideoPush(Other, P);
    }
}

void TCustomFFmpeg::Sub2VideoFlush(TInputStream& Ist) {
    SendEofToFilters(Ist);
}

// ---- Stream copy ----

void TCustomFFmpeg::DoStreamCopy(TInputStream& Ist, TOutputStream& Ost, const AVPacket* Packet) {
    const TOutputFile& File = *OutputFiles[Ost.FileIndex];
    AVStream* St = Ost.Stream;
    const AVRational InBase = Ist.Demuxed.TimeBase, OutBase = St->time_base;
    const int64_t Start = av::av_rescale_q(File.StartTime, AV_TIME_BASE_Q, OutBase);

    if (Ost.FrameNumber == 0) {
        // The output starts at a key frame, and at the requested start when told so.
        if (!(Packet->flags & AV_PKT_FLAG_KEY) && !Ost.CopyInitialNonKeyframes) return;
        if (Ost.CopyPriorStart == 0 && Ist.Pts < File.StartTime) return;
    }
    if (File.RecordingTime != INT64_MAX && Ist.Pts >= File.RecordingTime + File.StartTime) {
        CloseOutputStream(Ost);
        return;
    }
    switch (St->codecpar->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            AudioSize += Packet->size;
            break;
        case AVMEDIA_TYPE_VIDEO:
            VideoSize += Packet->size;
            ++Ost.SyncOpts;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            SubtitleSize += Packet->size;
            break;
        default:
            break;
    }

    TPacketPtr Out(av::av_packet_alloc());
    if (!Out || av::av_packet_ref(Out.get(), Packet) < 0) FatalError("av_mallocz() failed");
    Out->pts = Packet->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                             : av::av_rescale_q(Packet->pts, InBase, OutBase) - Start;
    Out->dts = (Packet->dts == AV_NOPTS_VALUE ? av::av_rescale_q(Ist.Dts, AV_TIME_BASE_Q, OutBase)
                                              : av::av_rescale_q(Packet->dts, InBase, OutBase)) -
               Start;
    // The sound's settings as they were when the packet was read.
    const TStreamFacts& In = Ist.Demuxed;
    if (In.Type == AVMEDIA_TYPE_AUDIO && Packet->dts != AV_NOPTS_VALUE && In.SampleRate > 0) {
        // Sound keeps its sample-exact position however coarse the time bases.
        Out->dts = Out->pts = av::av_rescale_delta(InBase, Packet->dts, AVRational{1, In.SampleRate},
                                                   In.PacketSamples, &Ist.FilterInRescaleDeltaLast, OutBase) -
                              Start;
    }
    Out->duration = av::av_rescale_q(Packet->duration, InBase, OutBase);

    // Timestamps only go forward.
    if (Ost.LastDts != AV_NOPTS_VALUE && Out->dts != AV_NOPTS_VALUE && Ost.LastDts >= Out->dts)
        Out->dts = Ost.LastDts + 1;
    if (Out->pts != AV_NOPTS_VALUE && Out->dts != AV_NOPTS_VALUE && Out->pts < Out->dts) Out->pts = Out->dts;
    if (Out->dts != AV_NOPTS_VALUE) Ost.LastDts = Out->dts;

    WritePacket(OutputFiles[Ost.FileIndex]->Ctx.get(), Out.get(), Ost);
    ++Ost.CodecContext->frame_number;
}

}  // namespace corvane
