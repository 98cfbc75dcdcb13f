// The progress report: a line for the log, a key=value block for the
// "progress" output and a call of the progress slot.
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/AVFormatStubs.h"
#include "base/AVUtilStubs.h"
#include "transcoder/FFmpeg.h"

namespace corvane {
namespace {

// Appends printf-formatted text (the report's formats follow C, as the
// "progress" output is read by other programs).
[[gnu::format(printf, 2, 3)]] void Append(std::string& Text, const char* Fmt, ...) {
    char Buf[256];
    va_list Args;
    va_start(Args, Fmt);
    const int Size = std::vsnprintf(Buf, sizeof Buf, Fmt, Args);
    va_end(Args);
    if (Size > 0) Text.append(Buf, std::min<size_t>(size_t(Size), sizeof Buf - 1));
}

double Psnr(double D) {
    return -10.0 * std::log10(D);
}

uint32_t ReadLE32(const uint8_t* P) {
    return P[0] | (P[1] << 8) | (P[2] << 16) | (uint32_t(P[3]) << 24);
}

uint64_t ReadLE64(const uint8_t* P) {
    return ReadLE32(P) | (uint64_t(ReadLE32(P + 4)) << 32);
}

}  // namespace

void TakeCodedFrameStats(TOutputStream& Ost, const AVPacket* Packet) {
    size_t Size = 0;
    const uint8_t* Stats = av::av_packet_get_side_data(Packet, AV_PKT_DATA_QUALITY_STATS, &Size);
    if (!Stats || Size < 4) return;
    // quality (le32), picture type (u8), error count (u8), 2 reserved, errors (le64 each)
    TCodedFrameStats& C = Ost.CodedFrame;
    C.Present = 1;
    C.Quality = int32_t(ReadLE32(Stats));
    C.PictType = Size > 4 ? Stats[4] : 0;
    const size_t Errors = Size > 5 ? Stats[5] : 0;
    for (size_t I = 0; I < AV_NUM_DATA_POINTERS; ++I)
        C.Error[I] = I < Errors && 8 + 8 * (I + 1) <= Size ? ReadLE64(Stats + 8 + 8 * I) : 0;
}

// One report as it is being written: the log line, the "progress" block and
// the figures the progress slot is given.
struct TCustomFFmpeg::TReport {
    std::string Line;
    std::string Values;
    int FrameNumber = -1;
    double Fps = -1;
    float Quality = -1;      // of the video stream whose frames are reported
    int64_t Time = 0;        // how far the outputs got, in microseconds
    int64_t TotalSize = -1;  // bytes of the first output; -1 unknown
    double BitRate = -1;
};

void TCustomFFmpeg::PrintReport(int FileIndex, bool Last, int64_t Now, int64_t Start) {
    if (!PrintStats && !Last && !ProgressAvio && !OnProgress) return;
    if (!Last) {
        if (LastReportTime == -1) {
            LastReportTime = Now;
            return;
        }
        if (Now - LastReportTime < ProgressInterval) return;
        LastReportTime = Now;
    }
    TReport Report;
    Report.Line.reserve(1024);
    // Without an I/O context (a muxer writing no file) the size is unknown.
    // While its muxing stage writes the file, the stage tells how far it got.
    const TOutputFile* First =
        OutputFiles.Count() > 0 && OutputFiles[0]->Ctx ? OutputFiles[0].get() : nullptr;
    AVIOContext* Pb = First ? First->Ctx->pb : nullptr;
    if (Pb && FMuxStages.count(First->Ctx.get())) {
        Report.TotalSize = OutputPosition(*First);
    } else if (Pb) {
        Report.TotalSize = av::avio_size(Pb);
        if (Report.TotalSize <= 0) Report.TotalSize = av::avio_seek(Pb, 0, SEEK_CUR);
    }
    ReportStreams(Report, FileIndex, Last, double(Now - Start) / 1000000.0);
    ReportTimeAndSize(Report);
    DeliverReport(Report, FileIndex, Last);
    if (Last) ReportTotals(Report.TotalSize);
}

void TCustomFFmpeg::ReportStreams(TReport& Report, int FileIndex, bool Last, double Elapsed) {
    // In join mode the streams of the current input's block, else all.
    int First = 0, Count = OutputStreams.Count();
    if (Joined && JoinStreamCount > 0) {
        const int File = FileIndex < 0 ? InputFiles.Count() - 1 : FileIndex;
        First = std::max(0, File) * JoinStreamCount;
        Count = std::max(0, std::min(JoinStreamCount, OutputStreams.Count() - First));
    }
    bool VideoShown = false;
    int64_t Time = AV_NOPTS_VALUE;
    for (int I = First; I < First + Count; ++I) {
        TOutputStream& Ost = *OutputStreams[I];
        const AVCodecContext* Enc = Ost.CodecContext.get();
        const AVMediaType Type =
            Enc ? Enc->codec_type : (Ost.Stream ? Ost.Stream->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN);
        const bool Video = Type == AVMEDIA_TYPE_VIDEO;
        const float Q =
            !Ost.StreamCopy && Ost.CodedFrame.Present ? float(Ost.CodedFrame.Quality) / FF_QP2LAMBDA : -1.0f;
        if (VideoShown && Video) {
            Append(Report.Line, "q=%2.1f ", Q);
            Append(Report.Values, "stream_%d_%d_q=%.1f\n", Ost.FileIndex, Ost.Index, Q);
        }
        if (!VideoShown && Video && !Ost.JoinDone) {
            if (Ost.FrameNumber < 1) continue;
            ReportVideoStream(Report, Ost, Q, Last, Elapsed);
            VideoShown = true;
        }
        // The time written so far: the end of the last packet the muxer took.
        if ((Last || !Ost.Finished) && Ost.Stream) {
            const int64_t End = av::av_stream_get_end_pts(Ost.Stream);
            if (End != AV_NOPTS_VALUE)
                Time = std::max(Time, av::av_rescale_q(End, Ost.Stream->time_base, AV_TIME_BASE_Q));
        }
    }
    // Before any stream wrote a packet the time is 0, not the "no value" mark.
    Report.Time = Time == AV_NOPTS_VALUE ? 0 : Time;
}

void TCustomFFmpeg::ReportVideoStream(TReport& Report, const TOutputStream& Ost, float Q, bool Last,
                                      double Elapsed) {
    std::string& Line = Report.Line;
    std::string& Values = Report.Values;
    const AVCodecContext* Enc = Ost.CodecContext.get();
    Report.FrameNumber = Ost.FrameNumber;
    Report.Fps = Elapsed > 1 ? Report.FrameNumber / Elapsed : 0;
    Report.Quality = Q;
    Append(Line, "frame=%5d fps=%3.*f q=%3.1f ", Report.FrameNumber, int(Report.Fps < 9.95), Report.Fps, Q);
    Append(Values, "frame=%d\n", Report.FrameNumber);
    Append(Values, "fps=%.1f\n", Report.Fps);
    Append(Values, "stream_%d_%d_q=%.1f\n", Ost.FileIndex, Ost.Index, Q);
    if (Last) Line += "L";
    if (QpHist) {
        const long Qp = std::lrint(Q);
        if (Qp >= 0 && Qp < 52) ++QpHistogram[Qp];
        for (int J = 0; J < 32; ++J) Append(Line, "%X", int(std::lrint(std::log2(QpHistogram[J] + 1.0))));
    }
    // The encoder's settings as opened (its context is its stage's while it runs).
    if (Enc && (Ost.Opened.Flags & AV_CODEC_FLAG_PSNR) && (Ost.CodedFrame.Present || Last)) {
        double ErrorSum = 0, ScaleSum = 0;
        for (int J = 0; J < 3; ++J) {
            const double Error = Last ? double(Enc->error[J]) : double(Ost.CodedFrame.Error[J]);
            double Scale = double(Ost.Opened.Picture.Width) * Ost.Opened.Picture.Height * 255.0 * 255.0;
            if (Last) Scale *= Ost.FrameNumber;
            if (J) Scale /= 4;
            ErrorSum += Error;
            ScaleSum += Scale;
            const char Letter = "YUV"[J];
            Append(Line, "%c:%2.2f ", Letter, Psnr(Error / Scale));
            Append(Values, "stream_%d_%d_psnr_%c=%2.2f\n", Ost.FileIndex, Ost.Index, std::tolower(Letter),
                   Psnr(Error / Scale));
        }
        Append(Line, "*:%2.2f ", Psnr(ErrorSum / ScaleSum));
        Append(Values, "stream_%d_%d_psnr_all=%2.2f\n", Ost.FileIndex, Ost.Index, Psnr(ErrorSum / ScaleSum));
    }
}

void TCustomFFmpeg::ReportTimeAndSize(TReport& Report) {
    const int64_t Time = Report.Time, TotalSize = Report.TotalSize;
    const int64_t Micro = Time % AV_TIME_BASE;
    int64_t Secs = Time / AV_TIME_BASE;
    int64_t Mins = Secs / 60;
    Secs %= 60;
    const int64_t Hours = Mins / 60;
    Mins %= 60;
    Report.BitRate = Time && TotalSize >= 0 ? double(TotalSize) * 8 / (double(Time) / 1000.0) : -1;

    std::string& Line = Report.Line;
    std::string& Values = Report.Values;
    if (TotalSize < 0)
        Line += "size=N/A time=";
    else
        Append(Line, "size=%8.0fkB time=", double(TotalSize) / 1024);
    Append(Line, "%02d:%02d:%02d.%03d ", int(Hours), int(Mins), int(Secs), int(Micro / 1000));
    if (Report.BitRate < 0)
        Line += "bitrate=N/A";
    else
        Append(Line, "bitrate=%6.1fkbits/s", Report.BitRate);
    if (TotalSize < 0)
        Values += "total_size=N/A\n";
    else
        Append(Values, "total_size=%lld\n", static_cast<long long>(TotalSize));
    Append(Values, "out_time_ms=%lld\n", static_cast<long long>(Time));
    Append(Values, "out_time=%02d:%02d:%02d.%06d\n", int(Hours), int(Mins), int(Secs), int(Micro));
}

void TCustomFFmpeg::DeliverReport(TReport& Report, int FileIndex, bool Last) {
    // With a progress handler regular lines are not logged; a line after a
    // duplicate or a drop is, so that they stay visible.
    bool Logged = false;
    if (FramesDuplicated || FramesDropped) {
        Append(Report.Line, " dup=%d drop=%d", FramesDuplicated, FramesDropped);
        if (DupDropSeen && OnProgress) {
            DupDropSeen = false;
            FFLogger()->Log(this, llInfo, Report.Line);
            Logged = true;
        }
    }
    Append(Report.Values, "dup_frames=%d\n", FramesDuplicated);
    Append(Report.Values, "drop_frames=%d\n", FramesDropped);

    if (OnProgress) {
        const int64_t TotalTime = MaxRecordingTime >= 0 ? MaxRecordingTime : MaxInputDuration;
        OnProgress(this, Last ? -1 : FileIndex, Report.FrameNumber, int(std::lrint(Report.Fps)),
                   Report.Quality, float(Report.BitRate), std::max<int64_t>(Report.TotalSize, 0), Report.Time,
                   TotalTime);
    }
    if (((PrintStats && !OnProgress) || Last) && !Logged) FFLogger()->Log(this, llInfo, Report.Line);

    if (ProgressAvio) {
        Report.Values += Last ? "progress=end\n" : "progress=continue\n";
        TBlockingCall Call(WriteStartTime);
        av::avio_write(ProgressAvio.get(), reinterpret_cast<const unsigned char*>(Report.Values.data()),
                       int(Report.Values.size()));
        av::avio_flush(ProgressAvio.get());
        if (Last) ProgressAvio.reset();
    }
}

void TCustomFFmpeg::ReportTotals(int64_t TotalSize) {
    const int64_t Sum = VideoSize + AudioSize + SubtitleSize + ExtraSize;
    FFLogger()->Log(this, llInfo,
                    Format("video:%1.0fkB audio:%1.0fkB subtitle:%1.0f global headers:%1.0fkB muxing "
                           "overhead %f%%\r\n",
                           VideoSize / 1024.0, AudioSize / 1024.0, SubtitleSize / 1024.0, ExtraSize / 1024.0,
                           double(TotalSize - Sum) * 100.0 / double(Sum)));
    if (Sum == 0)
        FFLogger()->Log(this, llWarning,
                        "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if "
                        "used)");
}

}  // namespace corvane
