// Encoding and muxing: filtered frames are taken out of the graphs, pictures
// are duplicated or dropped to the output's frame rate, hooked, previewed and
// encoded; sound and subtitles are encoded; packets pass the bitstream
// filters and reach the interleaving muxer with timestamps that only go forward.
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "base/AVFormatStubs.h"
#include "base/AVUtilStubs.h"
#include "transcoder/FFmpeg.h"

namespace corvane {

// ---- Filtered frames ----

int TCustomFFmpeg::ReapFilters() {
    for (int32_t I = WindowFirst; I <= WindowLast; ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        if (!Ost.Filter || !Ost.Filter->Filter) continue;
        // A graph on a stage of its own gives what it filtered through the
        // stage (which takes everything its sink has after each picture); its
        // sink is the run's again once the stage ended.
        if (TFilterFeed* Stage = Ost.Filter->Graph ? FilterStageOf(*Ost.Filter->Graph) : nullptr) {
            Stage->TakeReady(FilteredHandler(*Ost.Filter->Graph));
            continue;
        }
        AVFilterContext* Sink = Ost.Filter->Filter;
        const TSinkFacts Facts = TSinkFacts::Of(Sink);
        if (!Ost.FilteredFrame) Ost.FilteredFrame.reset(av::av_frame_alloc());
        if (!Ost.FilteredFrame) return AVERROR(ENOMEM);
        AVFrame* Frame = Ost.FilteredFrame.get();
        int Ret;
        while ((Ret = av::av_buffersink_get_frame_flags(Sink, Frame, AV_BUFFERSINK_FLAG_NO_REQUEST)) >= 0) {
            EncodeFiltered(Ost, Frame, Facts);
            av::av_frame_unref(Frame);
        }
        if (Ret != AVERROR(EAGAIN) && Ret != AVERROR_EOF)
            FFLogger()->Log(this, llWarning, ErrorText("Error in av_buffersink_get_buffer_ref()", Ret));
    }
    WriteEncodedPackets();
    return 0;
}

void TCustomFFmpeg::EncodeFiltered(TOutputStream& Ost, AVFrame* Frame, const TSinkFacts& Sink) {
    const TOutputFile& File = *OutputFiles[Ost.FileIndex];
    AVCodecContext* Enc = Ost.CodecContext.get();
    // An output that ended takes nothing more; its graph is emptied all the same.
    if (Ost.Finished || !av::avcodec_is_open(Enc)) return;
    if (Frame->pts != AV_NOPTS_VALUE) {
        Frame->pts = av::av_rescale_q(Frame->pts, Sink.TimeBase, Ost.Opened.TimeBase) -
                     av::av_rescale_q(File.StartTime, AV_TIME_BASE_Q, Ost.Opened.TimeBase);
        if (File.StartTime != 0 && Frame->pts < 0) return;
    }
    switch (Ost.Opened.Type) {
        case AVMEDIA_TYPE_VIDEO:
            DoVideoOut(File.Ctx.get(), Ost, Frame, Sink.FrameRate);
            break;
        case AVMEDIA_TYPE_AUDIO:
            DoAudioOut(File.Ctx.get(), Ost, Frame);
            break;
        default:
            FatalError("Never occur");
    }
}

// ---- Video ----

void TCustomFFmpeg::DoVideoOut(AVFormatContext* Muxer, TOutputStream& Ost, AVFrame* In,
                               AVRational PictureRate) {
    const TEncoderSettings& Enc = Ost.Opened;
    const TInputStream* Ist = Ost.SourceIndex >= 0 ? InputStreams[Ost.SourceIndex].get() : nullptr;
    // How long the picture lasts, in frames of the output: the rate at which
    // the graph gives pictures (the output's own rate when the graph tells none).
    if (!PictureRate.num || !PictureRate.den) PictureRate = Ost.FrameRate;
    double Duration = 0;
    if (Ist && Ist->Demuxed.StartTime != AV_NOPTS_VALUE && PictureRate.num && PictureRate.den)
        Duration = 1 / (av_q2d(PictureRate) * av_q2d(Enc.TimeBase));

    int Sync = VideoSyncMethod;
    if (Sync == -1)
        Sync = !(Muxer->oformat->flags & AVFMT_VARIABLE_FPS)  ? 1
               : (Muxer->oformat->flags & AVFMT_NOTIMESTAMPS) ? 0
                                                              : 2;
    if (Sync == 0 && In->pts == AV_NOPTS_VALUE && Ost.SyncIst && Ost.SyncIst->Pts != AV_NOPTS_VALUE)
        In->pts = std::llround(double(Ost.SyncIst->Pts - OutputFiles[Ost.FileIndex]->StartTime) /
                               AV_TIME_BASE / av_q2d(Enc.TimeBase));

    const double Time = In->pts == AV_NOPTS_VALUE ? double(Ost.SyncOpts) : double(In->pts);
    const double Delta = Time - double(Ost.SyncOpts) + Duration;
    int64_t Copies = 1;
    switch (Sync) {
        case 0:
        case 255:
            Ost.SyncOpts = std::llround(Time);
            break;
        case 1:
            if (Delta < -1.1)
                Copies = 0;
            else if (Delta > 1.1)
                Copies = std::llround(Delta);
            break;
        case 2:
            if (Delta <= -0.6)
                Copies = 0;
            else if (Delta > 0.6)
                Ost.SyncOpts = std::llround(Time);
            break;
        default:
            FatalError("Never occur");
    }
    Copies = std::min(Copies, Ost.MaxFrames - Ost.FrameNumber);
    if (Copies <= 0) {
        ++FramesDropped;
        DupDropSeen = true;
        FFLogger()->Log(this, llVerbose, "*** drop!");
        return;
    }
    if (Copies > 1) {
        if (double(Copies) > double(DtsErrorThreshold) * 30) {
            FFLogger()->Log(this, llError, Format("%d frame duplication too large, skipping", Copies - 1));
            ++FramesDropped;
            return;
        }
        FramesDuplicated += int32_t(Copies - 1);
        DupDropSeen = true;
        FFLogger()->Log(this, llVerbose, Format("*** %d dup!", Copies - 1));
    }

    TFramePtr Picture(av::av_frame_alloc());
    if (!Picture) FatalError("av_mallocz() failed");
    for (int64_t K = 0; K < Copies && !Aborted; ++K) {
        // Each copy starts from the filtered picture (the hooks change a copy of it).
        av::av_frame_unref(Picture.get());
        if (av::av_frame_ref(Picture.get(), In) < 0) FatalError("av_mallocz() failed");
        Picture->pts = Ost.SyncOpts;
        if (!CheckRecordingTime(Ost)) return;
        const int FrameNumber = Ost.FrameNumber + 1;

        if (Enc.Flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
            Picture->top_field_first = Ost.TopFieldFirst == -1 ? In->top_field_first : Ost.TopFieldFirst != 0;
        // The encoder context takes these with the picture, in the encoder's thread.
        TEncodeStage::TFrameSettings Settings;
        Settings.SetFieldOrder = true;
        if (!Picture->interlaced_frame)
            Settings.FieldOrder = AV_FIELD_PROGRESSIVE;
        else if (Enc.CodecId == AV_CODEC_ID_MJPEG)
            Settings.FieldOrder = Picture->top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
        else
            Settings.FieldOrder = Picture->top_field_first ? AV_FIELD_TB : AV_FIELD_BT;
        Settings.SetAspectRatio = !Ost.FrameAspectRatio;
        Settings.AspectRatio = In->sample_aspect_ratio;
        Picture->quality = Enc.GlobalQuality;
        Picture->pict_type = AV_PICTURE_TYPE_NONE;
        if (Ost.ForcedKfIndex < Ost.ForcedKfCount &&
            Picture->pts >= Ost.ForcedKfPts[size_t(Ost.ForcedKfIndex)]) {
            Picture->pict_type = AV_PICTURE_TYPE_I;
            ++Ost.ForcedKfIndex;
        }

        const int64_t HookTime = av::av_rescale_q(Picture->pts, Enc.TimeBase, AV_TIME_BASE_Q);
        bool Converted = false;
        if (OnVideoOutputHook || OnFrameOutputHook)
            RunOutputHooks(Picture.get(), Enc.Picture, FrameNumber, HookTime, Converted);
        if (PostFlags()) ShowPreview(Picture.get(), Enc.Picture, Converted, HookTime, FrameNumber);

        EncodeFrame(Muxer, Ost, std::move(Picture), &Settings);
        Picture.reset(av::av_frame_alloc());
        if (!Picture) FatalError("av_mallocz() failed");
        ++Ost.SyncOpts;
        ++Ost.FrameNumber;
    }
}

void TCustomFFmpeg::DoVideoStats(TOutputStream& Ost, int FrameSize) {
    if (!VstatsFile) {
        VstatsFile.reset(std::fopen(VstatsFileName.c_str(), "w"));
        if (!VstatsFile) FatalError("fopen fail: " + VstatsFileName);
    }
    const TEncoderSettings& Enc = Ost.Opened;
    if (Enc.Type != AVMEDIA_TYPE_VIDEO) return;
    std::FILE* F = VstatsFile.get();
    std::fprintf(F, "frame= %5d q= %2.1f ", Ost.FrameNumber, double(Ost.CodedFrame.Quality) / FF_QP2LAMBDA);
    if (Enc.Flags & AV_CODEC_FLAG_PSNR)
        std::fprintf(F, "PSNR= %6.2f ",
                     -10.0 * std::log10(double(Ost.CodedFrame.Error[0]) /
                                        (double(Enc.Picture.Width) * Enc.Picture.Height * 255.0 * 255.0)));
    std::fprintf(F, "f_size= %6d ", FrameSize);
    const double Time = std::max(double(Ost.SyncOpts) * av_q2d(Enc.TimeBase), 0.01);
    const double BitRate = FrameSize * 8 / av_q2d(Enc.TimeBase) / 1000.0;
    const double Average = double(VideoSize) * 8 / Time / 1000.0;
    std::fprintf(F, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                 double(VideoSize) / 1024, Time, BitRate, Average);
    const char Type =
        Ost.CodedFrame.Present ? av::av_get_picture_type_char(AVPictureType(Ost.CodedFrame.PictType)) : '?';
    std::fprintf(F, "type= %c\n", Type);
}

// ---- Sound ----

void TCustomFFmpeg::DoAudioOut(AVFormatContext* Muxer, TOutputStream& Ost, AVFrame* Frame) {
    if (!CheckRecordingTime(Ost)) return;
    if (Frame->pts == AV_NOPTS_VALUE || AudioSyncMethod < 0) Frame->pts = Ost.SyncOpts;
    Ost.SyncOpts = Frame->pts + Frame->nb_samples;
    if (OnAudioOutputHook && av::av_frame_make_writable(Frame) >= 0)
        RunAudioHook(OnAudioOutputHook, Frame,
                     av::av_rescale_q(Frame->pts, Ost.Opened.TimeBase, AV_TIME_BASE_Q));
    TFramePtr Queued(av::av_frame_alloc());
    if (!Queued) FatalError("av_mallocz() failed");
    av::av_frame_move_ref(Queued.get(), Frame);
    EncodeFrame(Muxer, Ost, std::move(Queued), nullptr);
}

// ---- The encoders' stages ----

TCustomFFmpeg::TEncoding& TCustomFFmpeg::EncodeStageOf(TOutputStream& Ost) {
    std::unique_ptr<TEncoding>& Encoding = FEncodeStages[&Ost];
    if (!Encoding) {
        Encoding = std::make_unique<TEncoding>();
        Encoding->Stage = std::make_unique<TEncodeStage>(Ost.CodecContext.get(), Ost.LogFile != nullptr);
        Encoding->Stage->SendTo(Encoding->Packets);
        Encoding->Stage->Start();
    }
    return *Encoding;
}

void TCustomFFmpeg::EncodeFrame(AVFormatContext* Muxer, TOutputStream& Ost, TFramePtr Frame,
                                const TEncodeStage::TFrameSettings* Settings) {
    TEncoding& Encoding = EncodeStageOf(Ost);
    if (Frame->pts != AV_NOPTS_VALUE)
        Ost.QueuedPts = av::av_rescale_q(Frame->pts, Ost.Opened.TimeBase, AV_TIME_BASE_Q);
    TStageMessage Message = TStageMessage::Of(std::move(Frame));
    if (Settings) Message.Note = *Settings;
    // A stage that failed refused the frame; its failure waits behind its packets.
    Encoding.Stage->Input().Push(std::move(Message));
    WriteEncodedPackets(Muxer, Ost);
}

void TCustomFFmpeg::FinishEncodeStage(AVFormatContext* Muxer, TOutputStream& Ost) {
    // An encoder that was given nothing is drained all the same.
    TEncoding& Encoding = EncodeStageOf(Ost);
    Encoding.Stage->Input().Push(TStageMessage::End());  // a stage that failed took its input down already
    Encoding.Stage->Join();
    std::unique_ptr<TEncoding> Ended = std::move(FEncodeStages[&Ost]);
    FEncodeStages.erase(&Ost);
    // What it made after its last frame, then its end or its failure.
    while (std::optional<TStageMessage> Message = Ended->Packets.TryPop()) {
        if (Message->Kind == TMessageKind::Error) FatalError(Message->Reason);
        if (Message->Packet)
            WriteEncodedPacket(Muxer, Ost, Message->Packet.get(), Message->NoteAs<std::string>());
    }
}

void TCustomFFmpeg::FinishStagesAfterFailure() {
    DropFilterStages();
    FDecodeStages.clear();
    for (int32_t I = WindowFirst; I <= WindowLast; ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        if (!FEncodeStages.count(&Ost)) continue;
        try {
            FinishEncodeStage(OutputFiles[Ost.FileIndex]->Ctx.get(), Ost);
        } catch (...) {
            // The failure that ended the run is the one it reports; the files are finished all the same.
        }
    }
    FinishMuxStages(true);
    StopStages();
}

void TCustomFFmpeg::StopStages() {
    // A protocol's blocking read asks the task's own check (it keeps a copy of
    // the callback the input was opened with), which cuts it meanwhile.
    ReadsCut = true;
    FReadStages.clear();
    ReadsCut = false;
    DropFilterStages();
    FDecodeStages.clear();
    FEncodeStages.clear();
    FMuxStages.clear();
}

void TCustomFFmpeg::WriteEncodedPackets() {
    for (int32_t I = WindowFirst; I <= WindowLast; ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        WriteEncodedPackets(OutputFiles[Ost.FileIndex]->Ctx.get(), Ost);
    }
}

void TCustomFFmpeg::WriteEncodedPackets(AVFormatContext* Muxer, TOutputStream& Ost) {
    const auto Found = FEncodeStages.find(&Ost);
    if (Found == FEncodeStages.end()) return;
    TMessageQueue& Packets = Found->second->Packets;
    while (std::optional<TStageMessage> Message = Packets.TryPop()) {
        if (Message->Kind == TMessageKind::Error) {
            // Nothing follows a failure: the stage has left, and with it the run.
            Packets.Close();
            FatalError(Message->Reason);
        }
        if (Message->Packet)
            WriteEncodedPacket(Muxer, Ost, Message->Packet.get(), Message->NoteAs<std::string>());
    }
}

void TCustomFFmpeg::WriteEncodedPacket(AVFormatContext* Muxer, TOutputStream& Ost, AVPacket* P,
                                       const std::string* Stats) {
    const TEncoderSettings& Enc = Ost.Opened;
    const bool Video = Enc.Type == AVMEDIA_TYPE_VIDEO;
    const TOutputFile& File = *OutputFiles[Ost.FileIndex];
    if (Ost.LogFile && Stats && !Stats->empty()) std::fprintf(Ost.LogFile.get(), "%s", Stats->c_str());
    // With "shortest", the stream that ended first may end the file after
    // the encoders of the others were given pictures beyond it: what they
    // made of those is not written. A packet decoded after the end is
    // needed by no picture before it.
    if (File.Shortest && File.RecordingTime != INT64_MAX && P->dts != AV_NOPTS_VALUE &&
        av::av_compare_ts(P->dts - Ost.FirstPts, Enc.TimeBase, File.RecordingTime, AV_TIME_BASE_Q) >= 0)
        return;
    (Video ? VideoSize : AudioSize) += P->size;
    if (Video) TakeCodedFrameStats(Ost, P);
    av::av_packet_rescale_ts(P, Enc.TimeBase, Ost.Stream->time_base);
    if (Joined) {
        // A joined output's encoders start again at each input: their first
        // packets must not go back behind the last ones.
        if (P->dts != AV_NOPTS_VALUE) {
            if (Ost.LastDts != AV_NOPTS_VALUE && P->dts <= Ost.LastDts) P->dts = Ost.LastDts + 1;
            Ost.LastDts = P->dts;
        }
        if (P->pts != AV_NOPTS_VALUE) {
            // Pictures in coded order may show earlier than the one before: only decode times must grow.
            if (Enc.MaxBFrames == 0 && Ost.LastPts != AV_NOPTS_VALUE && P->pts <= Ost.LastPts)
                P->pts = Ost.LastPts + 1;
            if (P->dts != AV_NOPTS_VALUE && P->pts < P->dts) P->pts = P->dts;
            Ost.LastPts = P->pts;
        }
    }
    if (DebugTs)
        FFLogger()->Log(this, llInfo,
                        Format("encoder -> type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s",
                               Video ? "video" : "audio", TimestampText(P->pts),
                               TimestampTimeText(P->pts, Ost.Stream->time_base), TimestampText(P->dts),
                               TimestampTimeText(P->dts, Ost.Stream->time_base)));
    const int Size = P->size;
    WritePacket(Muxer, P, Ost);
    if (Video && !VstatsFileName.empty()) DoVideoStats(Ost, Size);
}

// ---- Subtitles ----

void TCustomFFmpeg::DoSubtitleOut(AVFormatContext* Muxer, TOutputStream& Ost, TInputStream& Ist,
                                  AVSubtitle* Subtitle) {
    (void)Ist;
    if (Subtitle->pts == AV_NOPTS_VALUE) {
        if (ExitOnError) FatalError("Subtitle packets must have a pts");
        FFLogger()->Log(this, llError, "Subtitle packets must have a pts");
        return;
    }
    if (!SubtitleOutBuffer) {
        SubtitleOutBuffer.reset(static_cast<uint8_t*>(av::av_malloc(SubtitleOutBufferSize)));
        if (!SubtitleOutBuffer) {
            FFLogger()->Log(this, llError, "Failed to allocate the subtitle encoding buffer");
            return;
        }
    }
    AVCodecContext* Enc = Ost.CodecContext.get();
    AVStream* St = Ost.Stream;
    // A DVB subtitle is written twice: once to draw it, once to clear it.
    const bool Dvb = Enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    const int64_t Pts = Subtitle->pts - OutputFiles[Ost.FileIndex]->StartTime;
    for (int I = 0; I < (Dvb ? 2 : 1); ++I) {
        Ost.SyncOpts = av::av_rescale_q(Pts, AV_TIME_BASE_Q, Enc->time_base);
        if (!CheckRecordingTime(Ost)) return;
        AVSubtitle Copy = *Subtitle;  // the rectangles stay the caller's
        Copy.pts = Pts + av::av_rescale_q(Subtitle->start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
        Copy.end_display_time -= Copy.start_display_time;
        Copy.start_display_time = 0;
        if (I == 1) Copy.num_rects = 0;
        const int Size =
            av::avcodec_encode_subtitle(Enc, SubtitleOutBuffer.get(), SubtitleOutBufferSize, &Copy);
        if (Size < 0) FatalError("Subtitle encoding failed");
        TPacketPtr Packet(av::av_packet_alloc());
        if (!Packet || av::av_new_packet(Packet.get(), Size) < 0) FatalError("av_mallocz() failed");
        std::memcpy(Packet->data, SubtitleOutBuffer.get(), size_t(Size));
        Packet->pts = av::av_rescale_q(Copy.pts, AV_TIME_BASE_Q, St->time_base);
        Packet->duration = av::av_rescale_q(Copy.end_display_time, AVRational{1, 1000}, St->time_base);
        if (Dvb)
            Packet->pts += av::av_rescale_q(I == 0 ? Copy.start_display_time : Copy.end_display_time,
                                            AVRational{1, 1000}, St->time_base);
        Packet->dts = Packet->pts;
        SubtitleSize += Size;
        WritePacket(Muxer, Packet.get(), Ost);
    }
}

// ---- Muxing ----

void TCustomFFmpeg::WritePacket(AVFormatContext* Muxer, AVPacket* Packet, TOutputStream& Ost) {
    AVStream* St = Ost.Stream;
    const AVMediaType Type = St->codecpar->codec_type;
    if ((Type == AVMEDIA_TYPE_VIDEO && VideoSyncMethod == 255) ||
        (Type == AVMEDIA_TYPE_AUDIO && AudioSyncMethod < 0)) {
        // The muxer makes its own timestamps; the loop still has to know how
        // far the stream went, or it would take it for the most lagging one
        // for ever and read nothing for the other streams.
        NoteMuxPosition(Ost, Packet);
        Packet->pts = Packet->dts = AV_NOPTS_VALUE;
    }

    TMuxState& Mux = FMuxState[St];
    if ((Type == AVMEDIA_TYPE_AUDIO || Type == AVMEDIA_TYPE_VIDEO) && Packet->dts != AV_NOPTS_VALUE &&
        Mux.LastDts != AV_NOPTS_VALUE) {
        const int64_t Least = Mux.LastDts + !(Muxer->oformat->flags & AVFMT_TS_NONSTRICT);
        if (Least > Packet->dts) {
            const int Level =
                Least - Packet->dts <= 2 && Type != AVMEDIA_TYPE_VIDEO ? AV_LOG_DEBUG : AV_LOG_WARNING;
            av::av_log(Muxer, Level,
                       "st:%d PTS: %" PRId64 " DTS: %" PRId64 " < %" PRId64 " invalid, clipping\n", St->index,
                       Packet->pts, Packet->dts, Least);
            if (Packet->pts >= Packet->dts) Packet->pts = std::max(Packet->pts, Least);
            Packet->dts = Least;
        }
    }
    // A presentation before the decoding would make the muxer refuse the packet.
    if (Packet->pts != AV_NOPTS_VALUE && Packet->dts != AV_NOPTS_VALUE && Packet->pts < Packet->dts)
        Packet->pts = Packet->dts;

    if (!(Type == AVMEDIA_TYPE_VIDEO && Ost.EncodingNeeded)) {
        if (Ost.FrameNumber >= Ost.MaxFrames) {
            av::av_packet_unref(Packet);
            return;
        }
        ++Ost.FrameNumber;
    }
    FilterPacket(Muxer, Packet, Ost, 0);
}

// The filters were set up with the stream's time base of that time; the
// muxer may have chosen another one when it wrote its header (Matroska takes
// milliseconds): the packets enter and leave the chain in its own time bases.
void TCustomFFmpeg::FilterPacket(AVFormatContext* Muxer, AVPacket* Packet, TOutputStream& Ost, size_t Index) {
    const std::vector<TBsfPtr>& Chain = Ost.BitstreamFilters;
    if (Index >= Chain.size()) {
        if (!Chain.empty())
            av::av_packet_rescale_ts(Packet, Chain.back()->time_base_out, Ost.Stream->time_base);
        WriteFilteredPacket(Muxer, Packet, Ost);
        return;
    }
    AVBSFContext* Bsf = Chain[Index].get();
    if (Index == 0) av::av_packet_rescale_ts(Packet, Ost.Stream->time_base, Bsf->time_base_in);
    auto Failed = [&](int Ret) {
        const std::string Msg =
            Format("Failed to open bitstream filter %s for stream %d with codec %s", Bsf->filter->name,
                   Ost.Stream->index, Ost.Encoder ? Ost.Encoder->name : "copy") +
            ": " + LibraryErrorText(Ret);
        if (ExitOnError) FatalError(Msg);
        FFLogger()->Log(this, llError, Msg);
    };
    int Ret = av::av_bsf_send_packet(Bsf, Packet);
    if (Ret < 0) {
        // The packet goes on as the filter left it.
        Failed(Ret);
        av::av_packet_rescale_ts(Packet, Bsf->time_base_in, Bsf->time_base_out);
        FilterPacket(Muxer, Packet, Ost, Index + 1);
        return;
    }
    TPacketPtr Out(av::av_packet_alloc());
    if (!Out) FatalError("av_mallocz() failed");
    while ((Ret = av::av_bsf_receive_packet(Bsf, Out.get())) >= 0)
        FilterPacket(Muxer, Out.get(), Ost, Index + 1);
    if (Ret != AVERROR(EAGAIN) && Ret != AVERROR_EOF) Failed(Ret);
}

void TCustomFFmpeg::DrainBitstreamFilters(AVFormatContext* Muxer, TOutputStream& Ost) {
    // A filter that joins or cuts packets (pcm_rechunk...) holds the last
    // piece until it is told that the stream ended; each filter's rest goes
    // through the filters after it before those are told.
    TPacketPtr Out(av::av_packet_alloc());
    if (!Out) FatalError("av_mallocz() failed");
    for (size_t I = 0; I < Ost.BitstreamFilters.size(); ++I) {
        AVBSFContext* Bsf = Ost.BitstreamFilters[I].get();
        if (av::av_bsf_send_packet(Bsf, nullptr) < 0) continue;
        while (av::av_bsf_receive_packet(Bsf, Out.get()) >= 0) FilterPacket(Muxer, Out.get(), Ost, I + 1);
    }
}

void TCustomFFmpeg::WriteFilteredPacket(AVFormatContext* Muxer, AVPacket* Packet, TOutputStream& Ost) {
    AVStream* St = Ost.Stream;
    Packet->stream_index = Ost.Index;
    if (DebugTs)
        FFLogger()->Log(
            this, llInfo,
            Format("muxer <- type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s size:%d",
                   MediaTypeText(St->codecpar->codec_type), TimestampText(Packet->pts),
                   TimestampTimeText(Packet->pts, St->time_base), TimestampText(Packet->dts),
                   TimestampTimeText(Packet->dts, St->time_base), Packet->size));
    if (Packet->dts != AV_NOPTS_VALUE) FMuxState[St].LastDts = Packet->dts;
    NoteMuxPosition(Ost, Packet);
    ++OutputFiles[Ost.FileIndex]->PacketsMuxed;

    TPacketPtr Queued(av::av_packet_alloc());
    if (!Queued) FatalError("av_mallocz() failed");
    av::av_packet_move_ref(Queued.get(), Packet);
    TMuxFeed& Stage = MuxStageOf(Muxer);
    if (!Stage.Send(std::move(Queued)))
        FatalError("av_interleaved_write_frame(): " + LibraryErrorText(Stage.Error()) + ". " + CheckLogHint);
}

TMuxFeed& TCustomFFmpeg::MuxStageOf(AVFormatContext* Muxer) {
    std::unique_ptr<TMuxFeed>& Stage = FMuxStages[Muxer];
    if (!Stage) Stage = std::make_unique<TMuxFeed>(Muxer, StageWrites);
    return *Stage;
}

void TCustomFFmpeg::FinishMuxStages(bool Quiet) {
    int Error = 0;
    for (auto& [Muxer, Stage] : FMuxStages)
        if (!Stage->Finish() && Error == 0) Error = Stage->Error();
    FMuxStages.clear();
    if (Error < 0 && !Quiet)
        FatalError("av_interleaved_write_frame(): " + LibraryErrorText(Error) + ". " + CheckLogHint);
}

int64_t TCustomFFmpeg::OutputPosition(const TOutputFile& File) const {
    const auto Stage = FMuxStages.find(File.Ctx.get());
    if (Stage != FMuxStages.end()) return Stage->second->Position();
    return File.Ctx && File.Ctx->pb ? av::avio_seek(File.Ctx->pb, 0, SEEK_CUR) : -1;
}

void TCustomFFmpeg::NoteMuxPosition(TOutputStream& Ost, const AVPacket* Packet) {
    const AVStream* St = Ost.Stream;
    const int64_t Position = Packet->dts != AV_NOPTS_VALUE ? Packet->dts : Packet->pts;
    if (Position != AV_NOPTS_VALUE) Ost.MuxDts = av::av_rescale_q(Position, St->time_base, AV_TIME_BASE_Q);
    const int64_t Shown = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
    if (Shown != AV_NOPTS_VALUE) {
        TMuxState& Mux = FMuxState[St];
        const int64_t End =
            av::av_rescale_q(Shown + std::max<int64_t>(Packet->duration, 0), St->time_base, AV_TIME_BASE_Q);
        Mux.EndTime = Mux.EndTime == AV_NOPTS_VALUE ? End : std::max(Mux.EndTime, End);
    }
}

// ---- The end of a stream ----

namespace {
// The encoder's time base as its opening fixed it; for a stream that is not
// encoded (or not yet), its context's.
AVRational EncoderTimeBase(const TOutputStream& Ost) {
    return Ost.Opened.Type != AVMEDIA_TYPE_UNKNOWN ? Ost.Opened.TimeBase : Ost.CodecContext->time_base;
}
}  // namespace

bool TCustomFFmpeg::CheckRecordingTime(TOutputStream& Ost) {
    const TOutputFile& File = *OutputFiles[Ost.FileIndex];
    if (File.RecordingTime != INT64_MAX &&
        av::av_compare_ts(Ost.SyncOpts - Ost.FirstPts, EncoderTimeBase(Ost), File.RecordingTime,
                          AV_TIME_BASE_Q) >= 0) {
        CloseOutputStream(Ost);
        return false;
    }
    return true;
}

void TCustomFFmpeg::CloseOutputStream(TOutputStream& Ost) {
    Ost.Finished = 1;
    TOutputFile& File = *OutputFiles[Ost.FileIndex];
    if (!File.Shortest) return;
    // The file's other streams end at the same time.
    int64_t End = AV_NOPTS_VALUE;
    if (Ost.StreamCopy) {
        const auto State = FMuxState.find(Ost.Stream);
        if (State != FMuxState.end()) End = State->second.EndTime;
    } else if (const AVRational TimeBase = EncoderTimeBase(Ost); TimeBase.num > 0 && TimeBase.den > 0) {
        End = av::av_rescale_q(Ost.SyncOpts - Ost.FirstPts, TimeBase, AV_TIME_BASE_Q);
    }
    if (End != AV_NOPTS_VALUE) File.RecordingTime = std::min(File.RecordingTime, End);
}

}  // namespace corvane
