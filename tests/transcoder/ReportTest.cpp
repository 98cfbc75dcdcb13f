// The progress report of a task whose output streams and counters the tests set up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "TestSupport.h"
#include "support/LogCapture.h"
#include "transcoder/FFmpeg.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

constexpr AVRational VideoRate{1, 25};
constexpr AVRational AudioRate{1, 8000};

// A task with one output file (Matroska, in a scratch folder) whose header is
// written, so that the muxer keeps each stream's time; and optionally inputs
// (only counted, for join mode).
struct TReportTask {
    explicit TReportTask(const std::vector<AVMediaType>& Types, int Inputs = 1) {
        Path = Dir / "out.mkv";
        AVFormatContext* Ctx = nullptr;
        EXPECT_GE(av::avformat_alloc_output_context2(&Ctx, nullptr, "matroska", Path.c_str()), 0);
        auto File = Task.NewRecord<TOutputFile>();
        File->Ctx.reset(Ctx, TOutputFormatPtr::deleter_type());
        for (size_t I = 0; I < Types.size(); ++I) {
            AVStream* St = av::avformat_new_stream(Ctx, nullptr);
            AVCodecParameters* Par = St->codecpar;
            Par->codec_type = Types[I];
            auto Ost = Task.NewRecord<TOutputStream>();
            Ost->Index = int32_t(I);
            Ost->Stream = St;
            Ost->CodecContext.reset(av::avcodec_alloc_context3(nullptr), TCodecContextPtr::deleter_type());
            Ost->CodecContext->codec_type = Types[I];
            if (Types[I] == AVMEDIA_TYPE_VIDEO) {
                Par->codec_id = AV_CODEC_ID_MJPEG;
                Par->width = Ost->CodecContext->width = 16;
                Par->height = Ost->CodecContext->height = 16;
                St->time_base = VideoRate;
            } else {
                Par->codec_id = AV_CODEC_ID_PCM_S16LE;
                Par->sample_rate = 8000;
                av::av_channel_layout_default(&Par->ch_layout, 1);
                St->time_base = AudioRate;
            }
            Task.OutputStreams.Append(std::move(Ost));
        }
        Task.OutputFiles.Append(std::move(File));
        for (int I = 0; I < Inputs; ++I) Task.InputFiles.Append(Task.NewRecord<TInputFile>());
        EXPECT_GE(av::avio_open(&Ctx->pb, Path.c_str(), AVIO_FLAG_WRITE), 0);
        EXPECT_GE(av::avformat_write_header(Ctx, nullptr), 0);
        Task.PrintStats = 0;
    }

    AVFormatContext* Ctx() { return Task.OutputFiles[0]->Ctx.get(); }
    TOutputStream& Ost(int I) { return *Task.OutputStreams[I]; }

    // Packets of Size bytes each, one per time unit of the stream's rate, the
    // last at Seconds. The muxer counts the time written up to the last packet
    // and one tick (1 ms in Matroska) beyond.
    void Write(int Stream, double Seconds, int Size = 100) {
        AVStream* St = Ctx()->streams[Stream];
        const AVRational Rate =
            St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? VideoRate : AVRational{1, 100};
        for (int64_t T = 0; T <= int64_t(Seconds * Rate.den + 0.5); ++T) {
            TPacketPtr P(av::av_packet_alloc());
            ASSERT_EQ(av::av_new_packet(P.get(), Size), 0);
            P->pts = P->dts = T;
            P->duration = 1;
            P->stream_index = Stream;
            av::av_packet_rescale_ts(P.get(), Rate, St->time_base);
            ASSERT_EQ(av::av_write_frame(Ctx(), P.get()), 0);
        }
        av::avio_flush(Ctx()->pb);
    }
    int64_t FileSize() const { return int64_t(std::filesystem::file_size(Path)); }

    // The line the report logs, through a capture.
    std::string Report(int FileIndex, bool Last, int64_t Now, int64_t Start = 0) {
        TLogCapture Log;
        Task.PrintReport(FileIndex, Last, Now, Start);
        for (const TLogRecord& R : Log.Records)
            if (R.Sender == &Task && (R.Text.rfind("frame=", 0) == 0 || R.Text.rfind("size=", 0) == 0))
                return R.Text;
        return "";
    }

    test::TTempDir Dir;
    std::string Path;
    TCustomFFmpeg Task;
};

std::string SizeText(int64_t Bytes) {
    char Buf[64];
    std::snprintf(Buf, sizeof Buf, "%8.0f", Bytes / 1024.0);
    return Buf;
}

std::string RateText(int64_t Bytes, double Seconds) {
    char Buf[64];
    std::snprintf(Buf, sizeof Buf, "%6.1f", Bytes * 8 / (Seconds * 1000));
    return Buf;
}

class Report : public EngineTest {};

// The first call of a run starts the clock; later calls report once per
// interval; the last report always comes. Without stats, a progress output or
// a handler only the last one is made.
TEST_F(Report, FirstCallAndIntervals) {
    struct TCall {
        int64_t Now;
        bool Last;
        bool Reported;
    };
    const std::vector<TCall> Calls = {{1000, false, false},  {101000, false, false}, {500999, false, false},
                                      {501000, false, true}, {900000, false, false}, {1001000, false, true},
                                      {1001001, true, true}};
    for (bool Handler : {true, false}) {
        SCOPED_TRACE(Handler ? "progress handler" : "nothing to report to");
        TReportTask R({AVMEDIA_TYPE_VIDEO});
        std::vector<int64_t> Seen;
        if (Handler)
            R.Task.OnProgress = [&](TObject*, int, int, int, float, float, int64_t, int64_t, int64_t) {
                Seen.push_back(0);
            };
        for (const TCall& C : Calls) {
            SCOPED_TRACE(C.Now);
            const size_t Before = Seen.size();
            const std::string Line = R.Report(0, C.Last, C.Now);
            if (Handler) {
                EXPECT_EQ(Seen.size() - Before, C.Reported ? 1u : 0u);
            }
            // Lines are logged only at the end, with or without a handler.
            EXPECT_EQ(!Line.empty(), C.Last);
        }
    }
}

// The line, the key=value block of the "progress" output and the handler's values.
TEST_F(Report, LineValuesAndHandler) {
    TReportTask R({AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO});
    R.Task.BuildOptionTable();
    {
        TFileOptionScope Scope(R.Task);
        const std::string Progress = R.Dir / "progress.txt";
        ASSERT_EQ(R.Task.ParseFileOptions(Scope.Context(), "-progress " + Progress, "output file", ""), 0);
    }
    R.Task.PrintStats = 1;
    R.Task.MaxInputDuration = 10000000;
    R.Ost(0).FrameNumber = 50;
    R.Ost(0).CodedFrame.Present = 1;
    R.Ost(0).CodedFrame.Quality = 3 * FF_QP2LAMBDA;
    R.Write(0, 2.0);
    R.Write(1, 1.5);
    const int64_t Size = R.FileSize();

    EXPECT_EQ(R.Report(0, false, 0), "");  // starts the clock
    const std::string Expected = "frame=   50 fps= 25 q=3.0 size=" + SizeText(Size) +
                                 "kB time=00:00:02.001 bitrate=" + RateText(Size, 2.001) + "kbits/s";
    EXPECT_EQ(R.Report(0, false, 2000000), Expected);

    // A slow start: one decimal below 9.95 frames per second, none while under one second.
    R.Task.LastReportTime = 0;
    EXPECT_EQ(R.Report(0, false, 6000000).substr(0, 23), "frame=   50 fps=8.3 q=3");
    R.Task.LastReportTime = 0;
    R.Task.ProgressInterval = 0;
    EXPECT_EQ(R.Report(0, false, 900000).substr(0, 23), "frame=   50 fps=0.0 q=3");

    struct {
        int File, Frame, Fps;
        float Quality, BitRate;
        int64_t Size, Time, Total;
    } Got{};
    R.Task.OnProgress = [&](TObject* Sender, int File, int Frame, int Fps, float Q, float BitRate, int64_t S,
                            int64_t T, int64_t Total) {
        EXPECT_EQ(Sender, &R.Task);
        Got = {File, Frame, Fps, Q, BitRate, S, T, Total};
    };
    R.Task.VideoSize = 4096;
    R.Task.AudioSize = 1024;
    TLogCapture Log;
    R.Task.PrintReport(3, true, 2000000, 0);
    EXPECT_EQ(Got.File, -1);
    EXPECT_EQ(Got.Frame, 50);
    EXPECT_EQ(Got.Fps, 25);
    EXPECT_FLOAT_EQ(Got.Quality, 3);
    EXPECT_FLOAT_EQ(Got.BitRate, float(Size * 8 / 2001.0));
    EXPECT_EQ(Got.Size, Size);
    EXPECT_EQ(Got.Time, 2001000);
    EXPECT_EQ(Got.Total, 10000000);  // the input's length while no recording time is set
    // The last line is logged even with a handler, then the summary.
    ASSERT_EQ(Log.Records.size(), 2u);
    EXPECT_EQ(Log.Records[0].Text, "frame=   50 fps= 25 q=3.0 Lsize=" + SizeText(Size) +
                                       "kB time=00:00:02.001 bitrate=" + RateText(Size, 2.001) + "kbits/s");
    EXPECT_EQ(Log.Records[1].Text, "video:4kB audio:1kB subtitle:0 global headers:0kB muxing overhead " +
                                       Format("%f", (Size - 5120) * 100.0 / 5120) + "%\r\n");
    EXPECT_EQ(R.Task.ProgressAvio, nullptr);  // closed by the last report

    auto Block = [&](const std::string& Fps, const std::string& Tail) {
        return "frame=50\nfps=" + Fps + "\nstream_0_0_q=3.0\ntotal_size=" + std::to_string(Size) +
               "\nout_time_ms=2001000\nout_time=00:00:02.001000\ndup_frames=0\ndrop_frames=0\nprogress=" +
               Tail + "\n";
    };
    EXPECT_EQ(test::ReadWholeFile(R.Dir / "progress.txt"),
              Block("25.0", "continue") + Block("8.3", "continue") + Block("0.0", "continue") +
                  Block("25.0", "end"));
}

// Further video streams add their quality; "qphist" appends the histogram,
// "psnr" the picture quality, from the coded picture or, at the end, the
// encoder's totals.
TEST_F(Report, QualityHistogramAndPsnr) {
    TReportTask R({AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_VIDEO});
    R.Task.ProgressInterval = 0;
    R.Task.LastReportTime = 0;
    R.Task.QpHist = 1;
    R.Task.PrintStats = 1;
    for (int I : {0, 1}) {
        R.Ost(I).FrameNumber = 10;
        R.Ost(I).CodedFrame.Present = 1;
        R.Ost(I).CodedFrame.Quality = (I + 2) * FF_QP2LAMBDA;
    }
    AVCodecContext* Enc = R.Ost(0).CodecContext.get();
    Enc->flags |= AV_CODEC_FLAG_PSNR;
    R.Ost(0).Opened = TEncoderSettings::Of(Enc);  // as the encoder was opened
    // Y at 20 dB, U and V at 30 dB (their planes are a quarter of the picture).
    const double Scale = 16.0 * 16 * 255 * 255;
    R.Ost(0).CodedFrame.Error[0] = uint64_t(Scale / 100);
    R.Ost(0).CodedFrame.Error[1] = R.Ost(0).CodedFrame.Error[2] = uint64_t(Scale / 4 / 1000);
    const std::string Progress = R.Dir / "progress.txt";
    AVIOContext* Pb = nullptr;
    ASSERT_GE(av::avio_open(&Pb, Progress.c_str(), AVIO_FLAG_WRITE), 0);
    R.Task.ProgressAvio.reset(Pb);

    // The histogram counts q 2 once: column 2 shows round(log2(1 + 1)) = 1.
    const double Errors = double(R.Ost(0).CodedFrame.Error[0] + 2 * R.Ost(0).CodedFrame.Error[1]);
    const std::string Expected =
        "frame=   10 fps=0.0 q=2.0 00100000000000000000000000000000" +
        Format("Y:20.00 U:30.00 V:30.00 *:%.2f q=3.0 size=", -10 * std::log10(Errors / (Scale * 1.5)));
    const std::string First = R.Report(0, false, 1);
    EXPECT_EQ(First.substr(0, Expected.size()), Expected);

    // At the end the encoder's totals over all frames count.
    Enc->error[0] = uint64_t(Scale * 10 / 1000);
    Enc->error[1] = Enc->error[2] = uint64_t(Scale * 10 / 4 / 100);
    const std::string Line = R.Report(0, true, 1);
    EXPECT_NE(Line.find("L00200000000000000000000000000000Y:30.00 U:20.00 V:20.00 "), std::string::npos)
        << Line;

    R.Task.ProgressAvio.reset();
    const std::string Written = test::ReadWholeFile(Progress);
    EXPECT_NE(
        Written.find("stream_0_0_q=2.0\nstream_0_0_psnr_y=20.00\nstream_0_0_psnr_u=30.00\nstream_0_0_psnr_v="
                     "30.00\nstream_0_0_psnr_all="),
        std::string::npos)
        << Written;
    EXPECT_NE(Written.find("stream_0_1_q=3.0\n"), std::string::npos);
}

// In join mode the report shows the streams of the current input's block (the
// last input's in the final report); finished streams do not count for the time.
TEST_F(Report, JoinModeChoosesTheInputsStreams) {
    TReportTask R({AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}, 2);
    R.Task.Joined = true;
    R.Task.JoinStreamCount = 2;
    R.Task.ProgressInterval = 0;
    R.Ost(0).FrameNumber = 100;
    R.Ost(2).FrameNumber = 7;
    R.Write(0, 2.0);
    R.Write(1, 1.0);
    R.Write(2, 3.0);
    const int64_t Size = R.FileSize();
    const std::string Tail = "kB time=00:00:03.001 bitrate=" + RateText(Size, 3.001) + "kbits/s";
    const struct {
        const char* Name;
        int File;
        bool Last, JoinDone, Finished;
        std::string Line;
    } Cases[] = {
        {"first input", 0, false, false, false,
         "frame=  100 fps=0.0 q=-1.0 size=" + SizeText(Size) +
             "kB time=00:00:02.001 bitrate=" + RateText(Size, 2.001) + "kbits/s"},
        {"second input", 1, false, false, false, "frame=    7 fps=0.0 q=-1.0 size=" + SizeText(Size) + Tail},
        {"final report", -1, true, false, false, "frame=    7 fps=0.0 q=-1.0 Lsize=" + SizeText(Size) + Tail},
        {"block ended", -1, true, true, false, "size=" + SizeText(Size) + Tail},
        {"finished stream", 1, false, false, true,
         "frame=    7 fps=0.0 q=-1.0 size=" + SizeText(Size) + "kB time=00:00:00.000 bitrate=N/A"},
    };
    R.Task.PrintStats = 1;
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        R.Ost(2).JoinDone = C.JoinDone;
        R.Ost(2).Finished = C.Finished;
        R.Task.LastReportTime = 0;
        EXPECT_EQ(R.Report(C.File, C.Last, 1), C.Line);
    }
}

// With a progress handler regular lines are not logged, except one after a
// duplicate or drop; an output without a file has no size; an empty output
// warns at the end.
TEST_F(Report, HandlerDupDropAndEmptyOutput) {
    TReportTask R({AVMEDIA_TYPE_VIDEO});
    av::avio_closep(&R.Ctx()->pb);  // as a muxer without a file
    R.Task.PrintStats = 1;
    R.Task.ProgressInterval = 0;
    R.Task.LastReportTime = 0;
    R.Ost(0).FrameNumber = 3;
    int64_t HandlerSize = -1;
    float HandlerRate = 0;
    R.Task.OnProgress = [&](TObject*, int, int, int, float, float Rate, int64_t Size, int64_t, int64_t) {
        HandlerSize = Size;
        HandlerRate = Rate;
    };
    TLogCapture Log;
    R.Task.PrintReport(0, false, 1, 0);
    EXPECT_TRUE(Log.Records.empty());
    EXPECT_EQ(HandlerSize, 0);
    EXPECT_EQ(HandlerRate, -1);

    R.Task.FramesDuplicated = 2;
    R.Task.DupDropSeen = true;
    R.Task.PrintReport(0, false, 2, 0);
    ASSERT_EQ(Log.Records.size(), 1u);
    EXPECT_EQ(Log.Records[0].Text,
              "frame=    3 fps=0.0 q=-1.0 size=N/A time=00:00:00.000 bitrate=N/A dup=2 drop=0");
    EXPECT_FALSE(R.Task.DupDropSeen);
    R.Task.PrintReport(0, false, 3, 0);
    EXPECT_EQ(Log.Records.size(), 1u);  // nothing new since

    R.Task.PrintReport(0, true, 4, 0);
    ASSERT_EQ(Log.Records.size(), 4u);
    EXPECT_EQ(Log.Records[1].Text,
              "frame=    3 fps=0.0 q=-1.0 Lsize=N/A time=00:00:00.000 bitrate=N/A dup=2 drop=0");
    EXPECT_EQ(Log.Records[2].Text.substr(0, 57), "video:0kB audio:0kB subtitle:0 global headers:0kB muxing ");
    EXPECT_TRUE(
        Log.Has(llWarning,
                "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)"));
    EXPECT_EQ(Log.Records[3].Level, llWarning);
}

// The encoder's statistics of a coded picture come from its packet.
TEST_F(Report, CodedFrameStatsFromPacket) {
    TOutputStream Ost;
    TPacketPtr P(av::av_packet_alloc());
    TakeCodedFrameStats(Ost, P.get());
    EXPECT_EQ(Ost.CodedFrame.Present, 0);
    uint8_t* Side = av::av_packet_new_side_data(P.get(), AV_PKT_DATA_QUALITY_STATS, 8 + 3 * 8);
    ASSERT_NE(Side, nullptr);
    const uint8_t Bytes[32] = {0x76, 0x01, 0, 0, AV_PICTURE_TYPE_P,
                               3,    0,    0, 1, 0,
                               0,    0,    0, 0, 0,
                               0,    2,    0, 0, 0,
                               0,    0,    0, 0, 0,
                               0,    0,    0, 0, 0,
                               0,    1};
    std::memcpy(Side, Bytes, sizeof Bytes);
    TakeCodedFrameStats(Ost, P.get());
    EXPECT_EQ(Ost.CodedFrame.Present, 1);
    EXPECT_EQ(Ost.CodedFrame.Quality, 0x176);
    EXPECT_EQ(Ost.CodedFrame.PictType, AV_PICTURE_TYPE_P);
    EXPECT_EQ(Ost.CodedFrame.Error[0], 1u);
    EXPECT_EQ(Ost.CodedFrame.Error[1], 2u);
    EXPECT_EQ(Ost.CodedFrame.Error[2], uint64_t(1) << 56);
    EXPECT_EQ(Ost.CodedFrame.Error[3], 0u);
}

}  // namespace
