// The run of a task: the loop that picks the most lagging output and feeds
// it, reading with the timestamp corrections, the join of several inputs
// into one output, and the end of the run (drain, trailers, report, clean-up).
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/AVFormatStubs.h"
#include "base/AVUtilStubs.h"
#include "base/MediaOpener.h"
#include "base/UnicodeProtocol.h"
#include "platform/Assert.h"
#include "transcoder/FFmpeg.h"

namespace corvane {

// ---- The run ----

void TCustomFFmpeg::Transcode() {
    LastErrorText.clear();
    RunFailure.clear();
    WriteFailure.clear();
    Completed = false;
    RunWriting = true;
    try {
        const int Ret = TranscodeInit();
        if (Ret < 0) {
            if (LastErrorText.empty())
                LastErrorText = ErrorText("transcode_init() error", Ret) + ". " + CheckLogHint;
            throw FFmpegException(LastErrorText);
        }
    } catch (...) {
        WriteTrailers();
        RunCleanup();
        RunWriting = false;
        throw;
    }

    try {
        if (MaxRecordingTime < 0) MaxRecordingTime = MaxInputDuration;
        const int64_t Start = av::av_gettime();
        CurrentInput = 0;
        SetStreamWindow();
        if (Joined && PlaceJoinedChapters(0, 0) < 0) FatalError("av_mallocz() failed");
        while (!Aborted) {
            PausePoint();
            if (Aborted) break;
            const int64_t Now = av::av_gettime();
            if (!NeedOutput()) {
                FFLogger()->Log(this, llVerbose, "No more output streams to write to, finishing.");
                break;
            }
            const int Ret = TranscodeStep();
            if (Ret >= 0) {
                PrintReport(CurrentInput, false, Now, Start);
                continue;
            }
            if (Ret == AVERROR_EOF || Ret == AVERROR(EAGAIN)) continue;
            LastErrorText = ErrorText("Error while filtering", Ret);
            FFLogger()->Log(this, llError, LastErrorText);
            if (RunFailure.empty()) RunFailure = LastErrorText;
            break;
        }

        // The end of the run; a stopped run finishes its files too, with the
        // sound its decoders made of what was read before the stop.
        if (Aborted) {
            for (auto& Ist : InputStreams) SettleSound(*Ist);
            if (const int Ret = ReapFilters(); Ret < 0 && Ret != AVERROR_EOF && Ret != AVERROR(EAGAIN))
                FFLogger()->Log(this, llError, ErrorText("Error while filtering", Ret));
        }
        for (auto& Ist : InputStreams)
            if (!InputFiles[Ist->FileIndex]->EofReached && Ist->DecodingNeeded && !Ist->JoinFlushed &&
                !Ist->DecoderClosed && av::avcodec_is_open(Ist->CodecContext.get()))
                OutputPacket(*Ist, nullptr);
        FlushEncoders();
        FinishMuxStages(false);
        WriteTrailers();
        PrintReport(-1, true, av::av_gettime(), Start);
        CloseOutputFiles();

        const int32_t Encoders = Joined ? JoinStreamCount : OutputStreams.Count();
        for (int32_t I = 0; I < Encoders; ++I) {
            TOutputStream& Ost = *OutputStreams[I];
            if (Ost.EncodingNeeded && Ost.EncoderOpened && !Ost.EncoderClosed) CloseEncoder(Ost);
        }
        for (auto& Ist : InputStreams)
            if (Ist->DecodingNeeded && !Ist->DecoderClosed) CloseDecoder(*Ist);
        Completed = !Aborted;
    } catch (...) {
        // A fatal error: what was written so far still becomes a whole file,
        // with what the encoders were given before it.
        FinishStagesAfterFailure();
        WriteTrailers();
        RunCleanup();
        RunWriting = false;
        throw;
    }
    RunCleanup();
    RunWriting = false;
    // A file that could not be finished fails the task, also a stopped one; so
    // does a run cut short unless it was stopped. A failed task's outputs keep
    // their temporary names, which go with the records: an older file of that
    // name stays as it was.
    std::string Failure = WriteFailure;
    if (Failure.empty() && !Aborted) Failure = RunFailure;
    if (Failure.empty() && !Aborted) Failure = EmptyOutputFailure();
    if (Failure.empty() && !PublishOutputs()) Failure = WriteFailure;
    if (!Failure.empty()) {
        Completed = false;
        throw FFmpegException(Failure);
    }
}

namespace {

// Microseconds as seconds the way a person writes them: 1000, 2.03.
std::string SecondsText(int64_t Microseconds) {
    std::string Text = Format("%d.%.3d", Microseconds / 1000000, (Microseconds % 1000000) / 1000);
    Text.erase(Text.find_last_not_of('0') + 1);
    if (Text.back() == '.') Text.pop_back();
    return Text;
}

}  // namespace

std::string TCustomFFmpeg::EmptyOutputFailure() const {
    // A file that holds a header and nothing else is of no use, and some
    // readers cannot open it at all: the task fails, and the file is not
    // published under its name.
    for (int32_t I = 0; I < OutputFiles.Count(); ++I) {
        const TOutputFile& File = *OutputFiles[I];
        // The blocks of a join share the first one's file: what any of them wrote counts.
        if (Joined && I > 0) break;
        int64_t Packets = File.PacketsMuxed;
        for (int32_t J = 1; Joined && J < OutputFiles.Count(); ++J) Packets += OutputFiles[J]->PacketsMuxed;
        if (Packets > 0 || !File.Ctx || File.Ctx->nb_streams == 0) continue;
        if (File.LimitFileSize != INT64_MAX && File.HeaderSize >= File.LimitFileSize)
            return Format(
                "%s: -fs %d: the size limit is not more than the header alone (%d bytes): nothing could "
                "be written",
                File.FileName, File.LimitFileSize, File.HeaderSize);
        for (int32_t J = 0; J < InputFiles.Count(); ++J) {
            const TInputFile& Input = *InputFiles[J];
            const int64_t Duration = Input.Ctx ? Input.Ctx->duration : AV_NOPTS_VALUE;
            if (Input.StartTime > 0 && Duration != AV_NOPTS_VALUE && Duration > 0 &&
                Input.StartTime >= Duration)
                return Format("%s: nothing was written: -ss %s is past the end of %s (%s s long)",
                              File.FileName, SecondsText(Input.StartTime), Input.FileName,
                              SecondsText(Duration));
        }
        return Format(
            "%s: nothing was written: no picture or sound of the input reached it (its limits end it "
            "before it begins)",
            File.FileName);
    }
    return {};
}

void TCustomFFmpeg::NoteWriteFailure(const std::string& File, int Code) {
    const std::string Msg = ErrorText(File, Code);
    FFLogger()->Log(this, llError, Msg);
    if (WriteFailure.empty()) WriteFailure = Msg;
}

void TCustomFFmpeg::WriteTrailers() {
    for (int32_t I = 0; I < OutputFiles.Count(); ++I) {
        TOutputFile& File = *OutputFiles[I];
        if (!File.HeaderWritten) continue;
        File.HeaderWritten = 0;
        AVFormatContext* Ctx = File.Ctx.get();
        if (Joined && I == 0) {
            // The chapters of the last block end with the output.
            int64_t End = 0;
            for (unsigned S = 0; S < Ctx->nb_streams; ++S)
                if (const auto State = FMuxState.find(Ctx->streams[S]);
                    State != FMuxState.end() && State->second.EndTime != AV_NOPTS_VALUE)
                    End = std::max(End, State->second.EndTime);
            PlaceJoinedChapters(-1, End);
        }
        TBlockingCall Call(WriteStartTime);
        int Ret = av::av_write_trailer(Ctx);
        // Buffered data reaches the file here; the buffer remembers a failed write.
        if (Ret >= 0 && Ctx->pb && !(Ctx->oformat->flags & AVFMT_NOFILE)) {
            av::avio_flush(Ctx->pb);
            Ret = Ctx->pb->error;
        }
        if (Ret < 0) NoteWriteFailure(File.FileName, Ret);
    }
}

void TCustomFFmpeg::CloseOutputFiles() {
    for (int32_t I = 0; I < OutputFiles.Count(); ++I) {
        AVFormatContext* Ctx = OutputFiles[I]->Ctx.get();
        if (!Ctx || !Ctx->pb || !Ctx->oformat || (Ctx->oformat->flags & AVFMT_NOFILE)) continue;
        TBlockingCall Call(WriteStartTime);
        av::avio_flush(Ctx->pb);
        const int Unwritten = Ctx->pb->error;
        const int Ret = CloseMediaIO(&Ctx->pb);
        if (Unwritten < 0 || Ret < 0)
            NoteWriteFailure(OutputFiles[I]->FileName, Unwritten < 0 ? Unwritten : Ret);
    }
}

bool TCustomFFmpeg::PublishOutputs() {
    for (int32_t I = 0; I < OutputFiles.Count(); ++I) {
        TOutputPlace& Place = OutputFiles[I]->Place;
        if (Place.TempPath.empty()) continue;
        // A file that is still open did not reach its end (the run went another way).
        const AVFormatContext* Ctx = OutputFiles[I]->Ctx.get();
        if (Ctx && Ctx->pb) continue;
        // A stopped run keeps what it wrote, but an output that it stopped
        // before anything reached (a later part of the input, say) holds
        // nothing: an older file of its name stays.
        if (Aborted && Ctx && Ctx->nb_streams > 0 && OutputFiles[I]->PacketsMuxed == 0) {
            DiscardOutput(Place);
            continue;
        }
        std::error_code Error;
        const auto Size = std::filesystem::file_size(Place.TempPath, Error);
        if (Error || Size == 0) continue;  // nothing was written: an older file stays
        std::string Reason;
        if (!PublishOutput(Place, Reason)) {
            FFLogger()->Log(this, llError, Reason);
            if (WriteFailure.empty()) WriteFailure = Reason;
            return false;
        }
        Place.TempPath.clear();
    }
    return true;
}

void TCustomFFmpeg::RunCleanup() {
    StopStages();
    CloseOpenDecoders();
    CloseOpenEncoders();
    VstatsFile.reset();
    const int32_t Count = Joined ? std::min(JoinStreamCount, OutputStreams.Count()) : OutputStreams.Count();
    for (int32_t I = 0; I < Count; ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        Ost.LogFile.reset();
        if (Ost.CodecContext) av::av_freep(&Ost.CodecContext->subtitle_header);
        Ost.ForcedKfPts.clear();
        Ost.ForcedKfCount = 0;
        Ost.EncoderOpts.Reset();
    }
}

// ---- Choosing what to do next ----

void TCustomFFmpeg::SetStreamWindow() {
    if (Joined && JoinStreamCount > 0) {
        WindowFirst = CurrentInput * JoinStreamCount;
        WindowLast = std::min(WindowFirst + JoinStreamCount, OutputStreams.Count()) - 1;
    } else {
        WindowFirst = 0;
        WindowLast = OutputStreams.Count() - 1;
    }
}

TOutputStream* TCustomFFmpeg::ChooseOutput() {
    TOutputStream* Best = nullptr;
    int64_t BestDts = INT64_MAX;
    for (int32_t I = WindowFirst; I <= WindowLast; ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        if (Ost.Unavailable || Ost.Finished) continue;
        // A stream that wrote nothing yet lags most.
        const int64_t Dts = std::max(Ost.MuxDts == AV_NOPTS_VALUE ? INT64_MIN : Ost.MuxDts,
                                     Ost.QueuedPts == AV_NOPTS_VALUE ? INT64_MIN : Ost.QueuedPts);
        if (Dts == INT64_MAX) continue;
        if (!Best || Dts < BestDts) {
            Best = &Ost;
            BestDts = Dts;
        }
    }
    return Best;
}

bool TCustomFFmpeg::NeedOutput() {
    // Every stream of Ost's output ends (the frame or size limit of one ends them all).
    auto EndFile = [this](const TOutputStream& Ost) {
        const TOutputFile& File = *OutputFiles[Ost.FileIndex];
        for (unsigned J = 0; J < File.Ctx->nb_streams; ++J) {
            const int32_t Index = File.FirstStreamIndex + int32_t(J);
            if (Index < OutputStreams.Count()) CloseOutputStream(*OutputStreams[Index]);
        }
    };
    for (int32_t I = WindowFirst; I <= WindowLast; ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        if (Ost.Finished) continue;
        const TOutputFile& File = *OutputFiles[Ost.FileIndex];
        if (File.LimitFileSize != INT64_MAX && OutputPosition(File) >= File.LimitFileSize) {
            EndFile(Ost);
            continue;
        }
        if (Ost.FrameNumber >= Ost.MaxFrames) {
            EndFile(Ost);
            continue;
        }
        return true;
    }
    return false;
}

bool TCustomFFmpeg::GotEagain() const {
    for (int32_t I = WindowFirst; I <= WindowLast; ++I)
        if (OutputStreams[I]->Unavailable) return true;
    return false;
}

void TCustomFFmpeg::ResetEagain() {
    for (auto& File : InputFiles) File->Again = 0;
    for (int32_t I = WindowFirst; I <= WindowLast; ++I) OutputStreams[I]->Unavailable = 0;
}

int TCustomFFmpeg::TranscodeStep() {
    TOutputStream* Ost = ChooseOutput();
    if (!Ost) {
        if (GotEagain()) {
            ResetEagain();
            av::av_usleep(10000);
            return 0;
        }
        FFLogger()->Log(this, llVerbose, "No more inputs to read from, finishing.");
        return AVERROR_EOF;
    }
    TInputStream* Ist = nullptr;
    if (Ost->Filter) {
        if (const int Ret = TranscodeFromFilter(*Ost->Filter->Graph, Ist); Ret < 0) return Ret;
        if (!Ist) return 0;
    } else {
        Assert(Ost->SourceIndex >= 0, "an output stream without a graph has a source", "Src/FFmpeg");
        Ist = InputStreams[Ost->SourceIndex].get();
    }
    // A picture or sound its decoder already has comes before anything more is read.
    if (TakeReadyFrames(*Ist)) return ReapFilters();
    const int Ret = ProcessInput(Ist->FileIndex);
    if (Ret == AVERROR(EAGAIN)) {
        if (InputFiles[Ist->FileIndex]->Again) Ost->Unavailable = 1;
        return 0;
    }
    if (Ret < 0) return Ret == AVERROR_EOF ? 0 : Ret;
    return ReapFilters();
}

int TCustomFFmpeg::TranscodeFromFilter(TFilterGraph& Graph, TInputStream*& Best) {
    Best = nullptr;
    if (TFilterFeed* Stage = FilterStageOf(Graph)) {
        // What the stage filtered goes on first; while more can be read, the
        // graph is fed; else what is on its way comes out and the graph is the
        // run's again, to be asked as any other.
        if (Stage->TakeReady(FilteredHandler(Graph)) > 0) return ReapFilters();
        const TInputFilter& Input = *Graph.Inputs[0];
        const TInputFile& File = *InputFiles[Input.Ist->FileIndex];
        if (!File.EofReached && !File.Again && Input.Filter && !Stage->EndSent()) {
            Best = Input.Ist;
            return 0;
        }
        EndFilterStage(Graph);
    }
    int Ret = av::avfilter_graph_request_oldest(Graph.Graph.get());
    if (Ret >= 0) return ReapFilters();
    if (Ret == AVERROR_EOF) {
        Ret = ReapFilters();
        for (auto& Output : Graph.Outputs)
            if (Output->Ost) CloseOutputStream(*Output->Ost);
        return Ret;
    }
    if (Ret != AVERROR(EAGAIN)) return Ret;

    // The input whose source was asked for data most often; without such
    // requests the first input that can be read.
    unsigned BestRequests = 0;
    TInputStream* Readable = nullptr;
    bool AllEnded = true;
    for (auto& Input : Graph.Inputs) {
        TInputStream* Ist = Input->Ist;
        const TInputFile& File = *InputFiles[Ist->FileIndex];
        if (!File.EofReached) AllEnded = false;
        if (File.Again || File.EofReached || !Input->Filter) continue;
        if (!Readable) Readable = Ist;
        const unsigned Requests = unsigned(av::av_buffersrc_get_nb_failed_requests(Input->Filter));
        if (Requests > BestRequests) {
            BestRequests = Requests;
            Best = Ist;
        }
    }
    if (!Best) Best = Readable;
    if (!Best)
        // Nothing can be read for the graph now; when its inputs have all
        // ended, nothing will come out of it any more.
        for (auto& Output : Graph.Outputs)
            if (Output->Ost) {
                if (AllEnded)
                    CloseOutputStream(*Output->Ost);
                else
                    Output->Ost->Unavailable = 1;
            }
    return 0;
}

// ---- Reading ----

void TCustomFFmpeg::ReportNewStream(int FileIndex, const TReadFeed::TRead& Read) {
    TInputFile& File = *InputFiles[FileIndex];
    const AVPacket* Packet = Read.Packet.get();
    if (Packet->stream_index < File.StreamCountWarn) return;
    av::av_log(File.Ctx.get(), AV_LOG_WARNING, "New %s stream %d:%d at pos:%" PRId64 " and DTS:%ss\n",
               MediaTypeText(Read.Facts.Type), FileIndex, Packet->stream_index, Packet->pos,
               TimestampTimeText(Packet->dts, Read.Facts.TimeBase).c_str());
    File.StreamCountWarn = Packet->stream_index + 1;
}

TReadFeed& TCustomFFmpeg::ReadStageOf(int FileIndex) {
    TInputFile& File = *InputFiles[FileIndex];
    std::unique_ptr<TReadFeed>& Stage = FReadStages[&File];
    if (Stage) return *Stage;
    // An input that waited for its turn closed, or with its stream closed, is opened again;
    // the next input of a join starts opening while this one is read.
    if (std::string Error; ReopenInputFile(File, Error) < 0 || ResumeInputIO(File.Ctx.get(), Error) < 0)
        FatalError(Error);
    if (Joined && FileIndex + 1 < InputFiles.Count()) StartReopening(*InputFiles[FileIndex + 1]);
    // The last look at the streams before they become the reader's.
    for (int32_t I = 0; I < File.StreamCount; ++I) {
        TInputStream& Ist = *InputStreams[File.FirstStreamIndex + I];
        Ist.Demuxed = TStreamFacts::Of(Ist.Stream);
    }
    // The protocols under the demuxer look for the read under way on the input's own marker.
    Stage = std::make_unique<TReadFeed>(
        File.Ctx.get(), [this](std::atomic<int64_t>& StartTime) { return ReadInterruptCheck(StartTime); },
        File.Interrupt ? &File.Interrupt->StartTime : &ReadStartTime);
    return *Stage;
}

TReadFeed::TRead TCustomFFmpeg::ReadPacket(int FileIndex) {
    TInputFile& File = *InputFiles[FileIndex];
    if (File.EndReached) {
        // What the input's duration limit lets through was read: its reader reads no further.
        if (const auto Stage = FReadStages.find(&File); Stage != FReadStages.end()) Stage->second->Stop();
        TReadFeed::TRead End;
        End.Error = AVERROR_EOF;
        return End;
    }
    return ReadStageOf(FileIndex).Next();
}

int TCustomFFmpeg::EndOfInput(int FileIndex, int Ret) {
    TInputFile& File = *InputFiles[FileIndex];
    if (Ret != AVERROR_EOF && !File.EofReached) {
        const AVFormatContext* Ctx = File.Ctx.get();
        const std::string Msg = ErrorText(FileNameFromLibrary(Ctx->url ? Ctx->url : ""), Ret);
        if (ExitOnError) FatalError(Msg);
        FFLogger()->Log(this, llError, Msg);
        LastErrorText = Msg;  // the run goes on with what was read, and fails at its end
        if (RunFailure.empty() && Ret != AVERROR_EXIT) RunFailure = Msg;
    }
    File.EofReached = 1;
    if (Joined && FileIndex < InputFiles.Count() - 1 && FileIndex == CurrentInput) {
        EndJoinedInput(FileIndex);
        return 0;
    }
    for (int32_t I = 0; I < File.StreamCount; ++I) {
        const int32_t Index = File.FirstStreamIndex + I;
        TInputStream& Ist = *InputStreams[Index];
        if (Ist.DecodingNeeded && !Ist.DecoderClosed) OutputPacket(Ist, nullptr);
        // The outputs that no graph feeds end with their input.
        for (auto& Ost : OutputStreams)
            if (Ost->SourceIndex == Index &&
                (Ost->StreamCopy || (Ost->Encoder && Ost->Encoder->type == AVMEDIA_TYPE_SUBTITLE)))
                CloseOutputStream(*Ost);
    }
    return AVERROR(EAGAIN);
}

int TCustomFFmpeg::ProcessInput(int FileIndex) {
    TInputFile& File = *InputFiles[FileIndex];
    TReadFeed::TRead Read = ReadPacket(FileIndex);
    if (Read.Error == AVERROR(EAGAIN)) {
        File.Again = 1;
        return Read.Error;
    }
    if (!Read.Packet) return EndOfInput(FileIndex, Read.Error);

    ResetEagain();
    AVPacket* Pkt = Read.Packet.get();
    if (DoPktDump && Read.Stream) {
        // The dump reads the stream's time base alone: the one the packet was read with.
        AVStream Shown{};
        Shown.time_base = Read.Facts.TimeBase;
        av::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, Pkt, DoHexDump, &Shown);
    }
    if (Pkt->stream_index >= File.StreamCount) {
        ReportNewStream(FileIndex, Read);
        return 0;
    }
    TInputStream& Ist = *InputStreams[File.FirstStreamIndex + Pkt->stream_index];
    if (Ist.Discard) return 0;
    // The sound its decoder made of the stream's packet before moves the
    // stream's clock, which this packet reads.
    SettleSound(Ist);
    Ist.Demuxed = Read.Facts;
    if (DebugTs) LogPacketTimes("demuxer", File, Ist, Pkt, true);
    CorrectTimestamps(File, Ist, Pkt, Read);
    if (DebugTs) LogPacketTimes("demuxer+vezorovar", File, Ist, Pkt, false);
    if (PastInputEnd(File, Ist, Pkt)) return 0;
    HandOnPacket(Ist, Pkt);
    return 0;
}

void TCustomFFmpeg::LogPacketTimes(const char* Prefix, const TInputFile& File, const TInputStream& Ist,
                                   const AVPacket* Pkt, bool Next) {
    const AVRational TimeBase = Ist.Demuxed.TimeBase;
    std::string Line = Format("%s -> ist_index:%d type:%s ", Prefix,
                              File.FirstStreamIndex + Pkt->stream_index, MediaTypeText(Ist.Demuxed.Type));
    if (Next)
        Line += Format("next_dts:%s next_dts_time:%s next_pts:%s next_pts_time:%s ",
                       TimestampText(Ist.NextDts), TimestampTimeText(Ist.NextDts, AV_TIME_BASE_Q),
                       TimestampText(Ist.NextPts), TimestampTimeText(Ist.NextPts, AV_TIME_BASE_Q));
    Line += Format("pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s off:%s off_time:%s",
                   TimestampText(Pkt->pts), TimestampTimeText(Pkt->pts, TimeBase), TimestampText(Pkt->dts),
                   TimestampTimeText(Pkt->dts, TimeBase), TimestampText(File.TsOffset),
                   TimestampTimeText(File.TsOffset, AV_TIME_BASE_Q));
    FFLogger()->Log(this, llInfo, Line);
}

void TCustomFFmpeg::CorrectTimestamps(TInputFile& File, TInputStream& Ist, AVPacket* Pkt,
                                      const TReadFeed::TRead& Read) {
    CorrectWrap(File, Ist, Pkt, Read);
    const int64_t Offset = av::av_rescale_q(File.TsOffset, AV_TIME_BASE_Q, Read.Facts.TimeBase);
    if (Pkt->dts != AV_NOPTS_VALUE) Pkt->dts += Offset;
    if (Pkt->pts != AV_NOPTS_VALUE) Pkt->pts += Offset;
    if (Ist.TsScale != 1.0) {
        if (Pkt->pts != AV_NOPTS_VALUE) Pkt->pts = std::llround(double(Pkt->pts) * Ist.TsScale);
        if (Pkt->dts != AV_NOPTS_VALUE) Pkt->dts = std::llround(double(Pkt->dts) * Ist.TsScale);
    }
    if (Pkt->dts != AV_NOPTS_VALUE && Ist.NextDts != AV_NOPTS_VALUE && !CopyTs) {
        if (File.Ctx->iformat->flags & AVFMT_TS_DISCONT)
            CorrectJump(File, Ist, Pkt);
        else
            DropStrayTimestamps(Ist, Pkt);
    }
}

void TCustomFFmpeg::CorrectWrap(TInputFile& File, TInputStream& Ist, AVPacket* Pkt,
                                const TReadFeed::TRead& Read) {
    // Timestamps that wrapped around before the file's start.
    const TStreamFacts& St = Read.Facts;
    const int64_t FileStart = Read.FileStartTime;
    if (Ist.WrapCorrected || FileStart == AV_NOPTS_VALUE || St.PtsWrapBits >= 63) return;
    if (Ist.NextDts == AV_NOPTS_VALUE && File.TsOffset == -FileStart &&
        (File.Ctx->iformat->flags & AVFMT_TS_DISCONT)) {
        // The first packet of a subtitle or data stream tells when something
        // is first shown, not where the recording starts: a title whose
        // subtitles alone are kept must not have them moved to its start.
        const int64_t NewStart = Read.MainStartTime;
        if (NewStart != AV_NOPTS_VALUE && NewStart > FileStart) {
            av::av_log(File.Ctx.get(), AV_LOG_VERBOSE, "Correcting start time by %" PRId64 "\n",
                       NewStart - FileStart);
            File.TsOffset = -NewStart;
        }
    }
    const int64_t StartTime = av::av_rescale_q(FileStart, AV_TIME_BASE_Q, St.TimeBase);
    const int64_t Wrap = int64_t(1) << St.PtsWrapBits;
    Ist.WrapCorrected = 1;
    int64_t Limit;
    if (!__builtin_add_overflow(StartTime, Wrap, &Limit) && Limit > StartTime) {
        if (Pkt->dts != AV_NOPTS_VALUE && Pkt->dts > StartTime + Wrap / 2) {
            Pkt->dts -= Wrap;
            Ist.WrapCorrected = 0;
        }
        if (Pkt->pts != AV_NOPTS_VALUE && Pkt->pts > StartTime + Wrap / 2) {
            Pkt->pts -= Wrap;
            Ist.WrapCorrected = 0;
        }
    }
}

void TCustomFFmpeg::CorrectJump(TInputFile& File, TInputStream& Ist, AVPacket* Pkt) {
    // A demuxer that may jump gets a new offset.
    const AVRational TimeBase = Ist.Demuxed.TimeBase;
    const AVMediaType Type = Ist.Demuxed.Type;
    const bool Subtitle = Type == AVMEDIA_TYPE_SUBTITLE;
    int64_t PktDts = av::av_rescale_q(Pkt->dts, TimeBase, AV_TIME_BASE_Q);
    int64_t Delta = PktDts - Ist.NextDts;
    const int64_t Threshold = int64_t(double(DtsDeltaThreshold) * AV_TIME_BASE);
    auto Jumped = [&](int64_t D, int64_t Dts) {
        return D < -Threshold || (D > Threshold && !Subtitle) || Dts + 1 < Ist.Pts;
    };
    if (Ist.TsCorrectionsSeen != File.TsCorrections) {
        // The offset was just corrected for a jump that another stream
        // of the file met first. The streams of a multiplex are not read
        // in step: this one may still give packets from before the jump,
        // which the new offset would throw back (or ahead) by the jump,
        // and which would correct the offset once more the other way.
        // Such a packet keeps the offset before; the first packet that
        // fits the stream's timeline better with the new one takes it.
        const int64_t Undo = File.TsOffsetBefore - File.TsOffset;
        const int64_t Shift = av::av_rescale_q(Undo, AV_TIME_BASE_Q, TimeBase);
        const int64_t Before = av::av_rescale_q(Pkt->dts + Shift, TimeBase, AV_TIME_BASE_Q);
        if ((Type == AVMEDIA_TYPE_AUDIO || Type == AVMEDIA_TYPE_VIDEO) &&
            std::llabs(Before - Ist.NextDts) < std::llabs(Delta) && !Jumped(Before - Ist.NextDts, Before)) {
            Pkt->dts += Shift;
            if (Pkt->pts != AV_NOPTS_VALUE) Pkt->pts += Shift;
            PktDts = Before;
            Delta = Before - Ist.NextDts;
        } else {
            Ist.TsCorrectionsSeen = File.TsCorrections;
        }
    }
    if (Jumped(Delta, PktDts)) {
        File.TsOffsetBefore = File.TsOffset;
        File.TsOffset -= Delta;
        Ist.TsCorrectionsSeen = ++File.TsCorrections;
        FFLogger()->Log(this, llDebug,
                        Format("timestamp discontinuity %d, new offset= %d", Delta, File.TsOffset));
        const int64_t Shift = av::av_rescale_q(Delta, AV_TIME_BASE_Q, TimeBase);
        Pkt->dts -= Shift;
        if (Pkt->pts != AV_NOPTS_VALUE) Pkt->pts -= Shift;
    }
}

void TCustomFFmpeg::DropStrayTimestamps(const TInputStream& Ist, AVPacket* Pkt) {
    // Elsewhere timestamps far from where the stream was are dropped.
    const AVRational TimeBase = Ist.Demuxed.TimeBase;
    const bool Subtitle = Ist.Demuxed.Type == AVMEDIA_TYPE_SUBTITLE;
    const int64_t Delta = av::av_rescale_q(Pkt->dts, TimeBase, AV_TIME_BASE_Q) - Ist.NextDts;
    const int64_t Threshold = int64_t(double(DtsErrorThreshold) * AV_TIME_BASE);
    if (Delta < -Threshold || (Delta > Threshold && !Subtitle)) {
        FFLogger()->Log(
            this, llWarning,
            Format("DTS %d, next:%d st:%d invalid dropping", Pkt->dts, Ist.NextDts, Pkt->stream_index));
        Pkt->dts = AV_NOPTS_VALUE;
    }
    if (Pkt->pts != AV_NOPTS_VALUE) {
        const int64_t PtsDelta = av::av_rescale_q(Pkt->pts, TimeBase, AV_TIME_BASE_Q) - Ist.NextDts;
        if (PtsDelta < -Threshold || (PtsDelta > Threshold && !Subtitle)) {
            FFLogger()->Log(
                this, llWarning,
                Format("PTS %d, next:%d invalid dropping st:%d", Pkt->pts, Ist.NextDts, Pkt->stream_index));
            Pkt->pts = AV_NOPTS_VALUE;
        }
    }
}

void TCustomFFmpeg::HandOnPacket(TInputStream& Ist, const AVPacket* Pkt) {
    Sub2VideoHeartbeat(Ist, Pkt->pts);
    if (const int Result = OutputPacket(Ist, Pkt); Result < 0) {
        const std::string Msg = Format("Error while decoding stream #%d:%d: %s", Ist.FileIndex,
                                       Pkt->stream_index, LibraryErrorText(Result));
        if (ExitOnError) FatalError(Msg);
        FFLogger()->Log(this, llError, Msg);
        LastErrorText = Msg;  // the run goes on
    }
}

bool TCustomFFmpeg::PastInputEnd(TInputFile& File, TInputStream& Ist, const AVPacket* Packet) {
    if (File.EndTime == INT64_MAX) return false;
    const int64_t When = Packet->dts != AV_NOPTS_VALUE ? Packet->dts : Packet->pts;
    if (When == AV_NOPTS_VALUE) return false;
    const int64_t Time = av::av_rescale_q(When, Ist.Demuxed.TimeBase, AV_TIME_BASE_Q);
    // A picture is shown no earlier than it is decoded: a packet decoded at or
    // after EndTime gives nothing before it. The graphs cut the last frames exactly.
    if (Time < File.EndTime) return false;
    Ist.PastEnd = 1;
    // The input has ended once every stream it feeds went past the end (its
    // sound and pictures; subtitles may have nothing more to say), or once it
    // is far beyond it in any stream, as no file interleaves its streams so loosely.
    constexpr int64_t FarBeyond = 10 * int64_t(AV_TIME_BASE);
    bool AllPast = true, AnyCounted = false;
    for (const bool MainOnly : {true, false}) {
        for (int32_t I = 0; I < File.StreamCount; ++I) {
            const TInputStream& S = *InputStreams[File.FirstStreamIndex + I];
            const AVMediaType Type = S.Demuxed.Type;
            if (S.Discard || (MainOnly && Type != AVMEDIA_TYPE_AUDIO && Type != AVMEDIA_TYPE_VIDEO)) continue;
            AnyCounted = true;
            AllPast = AllPast && S.PastEnd;
        }
        if (AnyCounted) break;
    }
    if (AllPast || Time - File.EndTime >= FarBeyond) File.EndReached = 1;
    return true;
}

// ---- Join ----

void TCustomFFmpeg::EndJoinedInput(int FileIndex) {
    const TInputFile& File = *InputFiles[FileIndex];
    auto Streams = [&](auto&& Each) {
        for (int32_t I = 0; I < File.StreamCount; ++I) Each(*InputStreams[File.FirstStreamIndex + I]);
    };
    Streams([&](TInputStream& Ist) {
        if (!Ist.DecodingNeeded || Ist.JoinFlushed) return;
        Ist.JoinFlushed = 1;
        if (!Ist.DecoderClosed) {
            OutputPacket(Ist, nullptr);
            av::avcodec_flush_buffers(Ist.CodecContext.get());
        }
    });
    // What the block's graphs still hold goes to the encoders before they are drained.
    for (int32_t I = WindowFirst; I <= WindowLast; ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        if (!Ost.Filter || !Ost.Filter->Graph || !Ost.Filter->Graph->Graph) continue;
        EndFilterStage(*Ost.Filter->Graph);
        while (av::avfilter_graph_request_oldest(Ost.Filter->Graph->Graph.get()) >= 0) ReapFilters();
    }
    ReapFilters();
    Streams([&](TInputStream& Ist) {
        if (Ist.DecodingNeeded && !Ist.DecoderClosed) CloseDecoder(Ist);
    });
    Streams([&](TInputStream& Ist) {
        if (Ist.StreamReleased) return;
        Ist.StreamReleased = 1;
        Ist.DecodedFrame.reset();
        Ist.DecoderOpts.Reset();
        Ist.Sub2Video.Frame.reset();
        Ist.Sub2Video.Yuva.reset();
        Ist.Sub2Video.YuvaConverter.reset();
        Ist.Filters.Clear();
        if (!Ist.DecodingNeeded || !Ist.DecoderClosed) return;
        // What its closed decoder still held goes (the stream stays described),
        // then the pictures its decoder kept for reuse; those the graphs and
        // encoders still hold are freed when they let them go.
        const int Ignored = DescribeStream(Ist, nullptr);
        (void)Ignored;  // the closed decoder's context stays
        Ist.BufferPool = std::make_unique<TFrameBufferPool>();
    });
    // Its reader has nothing more to read; what the demuxer keeps for reading
    // (its parsers, the packets it read ahead) goes too, its description stays.
    FReadStages.erase(&File);
    av::avformat_flush(File.Ctx.get());
    // Nor its byte stream (its buffer, its file or the plug-in's reader): nothing reads it again.
    CloseMediaIO(&File.Ctx->pb);
    // Nor its demuxer (the index of a long file): its description stays.
    WaitAsDescription(*InputFiles[FileIndex], nullptr);
    FlushEncoders();
    const int32_t EndedFirst = WindowFirst, EndedLast = WindowLast;
    ReleaseJoinedGraphs(FileIndex);
    ++CurrentInput;
    SetStreamWindow();
    // The next input's graphs and decoders are made now that its turn has come.
    for (int32_t I = WindowFirst; I <= WindowLast; ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        TFilterGraph* Graph = Ost.Filter ? Ost.Filter->Graph : nullptr;
        if (Graph && !Graph->GraphDesc && !Graph->Graph && ConfigureFilterGraph(*Graph) < 0)
            FatalError("Error opening filters!");
    }
    const TInputFile& NextFile = *InputFiles[FileIndex + 1];
    for (int32_t I = 0; I < NextFile.StreamCount; ++I) {
        TInputStream& Ist = *InputStreams[NextFile.FirstStreamIndex + I];
        if (!Ist.DecodingNeeded || Ist.DecoderClosed || av::avcodec_is_open(Ist.CodecContext.get())) continue;
        std::string Error;
        if (const int Ret = OpenInputDecoder(Ist, Error); Ret < 0)
            FatalError(ErrorText(Error + " (" + NextFile.FileName + ")", Ret));
    }
    ReopenJoinEncoders();
    CarryJoinState(FileIndex);

    // The next input starts where the longest stream of this one ended. An
    // encoded stream ends where its next picture or sound would have gone:
    // its packets may not tell how long the last picture lasts, and the next
    // input's first picture must not land on it.
    int64_t Length = 0;
    for (int32_t I = EndedFirst; I <= EndedLast; ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        const auto State = FMuxState.find(Ost.Stream);
        if (State != FMuxState.end() && State->second.EndTime != AV_NOPTS_VALUE)
            Length = std::max(Length, State->second.EndTime);
        const AVCodecContext* Enc = Ost.CodecContext.get();
        if (Ost.EncodingNeeded && Enc->time_base.num > 0 && Enc->time_base.den > 0 &&
            (Enc->codec_type == AVMEDIA_TYPE_VIDEO || Enc->codec_type == AVMEDIA_TYPE_AUDIO))
            Length = std::max(Length, av::av_rescale_q(Ost.SyncOpts, Enc->time_base, AV_TIME_BASE_Q));
        Ost.JoinDone = 1;
    }
    TInputFile& Next = *InputFiles[FileIndex + 1];
    Next.TsOffset += Length;
    Next.JoinStart = Length;
    if (Next.EndTime != INT64_MAX) Next.EndTime += Length;
    if (PlaceJoinedChapters(FileIndex + 1, Length) < 0) FatalError("av_mallocz() failed");
}

void TCustomFFmpeg::ReleaseJoinedGraphs(int FileIndex) {
    // The graphs that only this input fed were emptied into the encoders:
    // their filters and pictures go. Graphs described by the caller may take
    // several inputs and stay.
    for (int32_t I = WindowFirst; I <= WindowLast; ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        TFilterGraph* Graph = Ost.Filter ? Ost.Filter->Graph : nullptr;
        if (!Graph || Graph->GraphDesc || !Graph->Graph || FilterStageOf(*Graph)) continue;
        bool Own = true;
        for (const auto& Input : Graph->Inputs) Own = Own && Input->Ist && Input->Ist->FileIndex == FileIndex;
        if (!Own) continue;
        for (auto& Input : Graph->Inputs) Input->Filter = nullptr;
        for (auto& Output : Graph->Outputs) Output->Filter = nullptr;
        Graph->Graph.reset();
        Ost.FilteredFrame.reset();
    }
}

void TCustomFFmpeg::CarryJoinState(int FileIndex) {
    for (int32_t I = JoinStreamCount * (FileIndex + 1); I < OutputStreams.Count(); ++I) {
        TOutputStream& Next = *OutputStreams[I];
        const TOutputStream& Ended = *OutputStreams[I - JoinStreamCount];
        Next.SyncOpts = Ended.SyncOpts;
        Next.FrameNumber = Ended.FrameNumber;
        Next.LastPts = Ended.LastPts;
        Next.LastDts = Ended.LastDts;
        Next.MuxDts = Ended.MuxDts;
        Next.QueuedPts = Ended.QueuedPts;
        if (Next.SyncIst && Ended.SyncIst) Next.SyncIst->Pts = Ended.SyncIst->Pts;
    }
}

void TCustomFFmpeg::ReopenJoinEncoders() {
    for (int32_t I = 0; I < JoinStreamCount && I < OutputStreams.Count(); ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        if (!Ost.EncodingNeeded) continue;
        Assert(Ost.Encoder != nullptr, "a stream to encode has an encoder", "Src/FFmpeg");
        AVCodecContext* Enc = Ost.CodecContext.get();
        RemoveOpenEncoder(Ost);
        // Closing frees the context's option fields, the channel layout among them.
        AVChannelLayout Layout{};
        av::av_channel_layout_copy(&Layout, &Enc->ch_layout);
        av::avcodec_close(Enc);
        av::av_channel_layout_uninit(&Enc->ch_layout);
        av::av_channel_layout_copy(&Enc->ch_layout, &Layout);
        av::av_channel_layout_uninit(&Layout);
        Enc->codec_id = Ost.JoinSaved.CodecId;
        Enc->max_b_frames = Ost.JoinSaved.MaxBFrames;
        TDictionary Aside;
        av::av_dict_copy(Aside.Ref(), Ost.EncoderOpts.Get(), 0);
        av::av_reduce(&Enc->sample_aspect_ratio.num, &Enc->sample_aspect_ratio.den,
                      Ost.Stream->sample_aspect_ratio.num, Ost.Stream->sample_aspect_ratio.den, 255);
        if (OpenEncoder(Ost) < 0)
            FatalErrorFmt(
                "Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters "
                "such as bit_rate, rate, width or height. %s",
                Ost.FileIndex, Ost.Index, MediaTypeText(Enc->codec_type), CheckLogHint);
        Ost.EncoderClosed = 0;
        AddOpenEncoder(Ost);
        Ost.EncoderOpts = std::move(Aside);
    }
    for (int32_t I = WindowFirst; I <= WindowLast; ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        const AVCodecContext* Enc = Ost.CodecContext.get();
        if (Ost.EncodingNeeded && Enc->codec_type == AVMEDIA_TYPE_AUDIO && Ost.Encoder &&
            !(Ost.Encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && Ost.Filter &&
            Ost.Filter->Filter && Enc->frame_size > 0)
            av::av_buffersink_set_frame_size(Ost.Filter->Filter, unsigned(Enc->frame_size));
    }
}

void TCustomFFmpeg::FlushEncoders() {
    // The pictures on their way through the graphs' stages are encoded first.
    while (!FFilterStages.empty()) EndFilterStage(*FFilterStages.begin()->first);
    WriteEncodedPackets();
    for (int32_t I = WindowFirst; I <= WindowLast; ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        if (Ost.EncoderFlushed) continue;
        Ost.EncoderFlushed = 1;
        AVFormatContext* Muxer = OutputFiles[Ost.FileIndex]->Ctx.get();
        AVCodecContext* Enc = Ost.CodecContext.get();
        const AVMediaType Type = Enc->codec_type;
        // The encoder's stage ends here; an encoder with delay gives back what it holds first.
        if (Ost.EncodingNeeded && av::avcodec_is_open(Enc) &&
            (Type == AVMEDIA_TYPE_VIDEO || Type == AVMEDIA_TYPE_AUDIO))
            FinishEncodeStage(Muxer, Ost);
        // Copied streams too: their bitstream filters may still hold packets.
        DrainBitstreamFilters(Muxer, Ost);
    }
}

}  // namespace corvane
