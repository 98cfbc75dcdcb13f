// DVD titles as inputs of a task: the decoding settings of their addresses
// reach the streams' graphs, and subtitles can be drawn into a video graph.
#include <corvane/DVDPlugIn.h>

#include <algorithm>

#include "transcoder/RunFixture.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

const std::string Image = std::string(CORVANE_DVD_DIR) + "/dvd.iso";

class DVDInput : public TSetup {
  protected:
    static void SetUpTestSuite() {
        TSetup::SetUpTestSuite();
        ASSERT_TRUE(LoadDVDPlugIn(CORVANE_PLUGIN_DIR)) << DVDPlugInError();
    }
    // The input stream of the given type.
    TInputStream& Of(AVMediaType Type) {
        for (auto& Ist : Task.InputStreams)
            if (Ist->Stream->codecpar->codec_type == Type) return *Ist;
        ADD_FAILURE() << "no stream of type " << Type;
        return *Task.InputStreams[0];
    }
    // Builds and configures the simple graph of each output stream, as the engine does.
    void ConfigureSimpleGraphs() {
        for (auto& Ost : Task.OutputStreams) {
            TFilterGraph& G = Task.InitSimpleFilterGraph(InStream(Ost->SourceIndex), *Ost);
            ASSERT_EQ(Task.ConfigureFilterGraph(G), 0);
        }
    }
};

// Titles transcoded as the ripper does it.
class DVDTranscode : public TRun {
  protected:
    static void SetUpTestSuite() {
        TRun::SetUpTestSuite();
        ASSERT_TRUE(LoadDVDPlugIn(CORVANE_PLUGIN_DIR)) << DVDPlugInError();
    }
    // A title with its first sound track: title 1 (6 s, AC-3) or title 3 (4 s, MP2).
    static std::string Title(int Number) {
        return "opendvd:" + Image +
               Format("|Title=%d,AudioID=0x%x,AudioChannels=2", Number, Number == 3 ? 0xC0 : 0x80);
    }
    // The duration of input Index in seconds, as its demuxer tells it.
    double InputSeconds(int Index) { return double(Task.InputFiles[Index]->Ctx->duration) / AV_TIME_BASE; }
};

constexpr const char* RipperOptions = "-c:a aac -b:a 128k -ar 44100 -c:v mpeg4 -s 320x240 -b:v 320k";

}  // namespace

TEST_F(DVDTranscode, TitleToMp4) {
    ASSERT_EQ(In(Title(3)), 0) << Task.LastErrorText;
    ASSERT_EQ(Out("title.mp4", RipperOptions), 0) << Task.LastErrorText;
    ASSERT_EQ(Run(), "");
    EXPECT_TRUE(Task.Completed);
    const TProbed File = ProbeRip(Path("title.mp4"));
    EXPECT_NEAR(File.Of(AVMEDIA_TYPE_VIDEO).Duration(), 4.0, 0.08);
    EXPECT_NEAR(File.Of(AVMEDIA_TYPE_AUDIO).Duration(), 4.0, 0.08);
}

TEST_F(DVDTranscode, TwoTitlesJoined) {
    ASSERT_EQ(In(Title(1)), 0) << Task.LastErrorText;
    ASSERT_EQ(In(Title(3)), 1) << Task.LastErrorText;
    ASSERT_EQ(Out("titles.mp4", RipperOptions, true), 0) << Task.LastErrorText;
    const double Expected = InputSeconds(0) + InputSeconds(1);
    ASSERT_EQ(Run(), "");
    EXPECT_TRUE(Task.Completed);
    const TProbed File = Probe(Path("titles.mp4"));
    const TProbedStream& Video = File.Of(AVMEDIA_TYPE_VIDEO);
    const TProbedStream& Audio = File.Of(AVMEDIA_TYPE_AUDIO);
    EXPECT_NEAR(Expected, 10.0, 0.2);
    EXPECT_NEAR(Video.Duration(), 10.0, 0.12);
    EXPECT_NEAR(Audio.Duration(), 10.0, 0.12);
    EXPECT_TRUE(Video.Monotonic);
    EXPECT_TRUE(Audio.Monotonic);
    EXPECT_EQ(Video.Width, 320);
}

// The title's subtitle (a white box from 0.5 s to 2.5 s) drawn over its
// pictures; the subtitle canvas follows the pictures where none is shown.
TEST_F(DVDTranscode, SubtitlesOverThePictures) {
    ASSERT_EQ(In("opendvd:" + Image + "|Title=1,AudioID=0x80,SubtitleID=0x20"), 0) << Task.LastErrorText;
    ASSERT_EQ(Out("subtitled.mkv",
                  "-filter_complex [0:v][0:s]overlay[v] -map [v] -map 0:a -c:v mpeg4 -q:v 2 -c:a mp2"),
              0)
        << Task.LastErrorText;
    ASSERT_EQ(Run(), "");
    EXPECT_TRUE(Task.Completed);
    EXPECT_EQ(Log.Records.end(),
              std::find_if(Log.Records.begin(), Log.Records.end(), [](const TLogRecord& R) {
                  return R.Text.find("sub2video") != std::string::npos && R.Level <= llWarning;
              }));
    const TProbed File = Probe(Path("subtitled.mkv"));
    const TProbedStream& Video = File.Of(AVMEDIA_TYPE_VIDEO);
    EXPECT_NEAR(Video.Duration(), 6.0, 0.08);
    EXPECT_NEAR(File.Of(AVMEDIA_TYPE_AUDIO).Duration(), 6.0, 0.08);
    EXPECT_TRUE(Video.Monotonic);
    // Inside the box: white while the subtitle is shown, a colour bar before and after.
    // The subtitle is stored after the pictures of its first half second: it still reaches them.
    const int Before = LumaAt(Path("subtitled.mkv"), 0.2, 360, 490);
    const int Early = LumaAt(Path("subtitled.mkv"), 0.6, 360, 490);
    const int During = LumaAt(Path("subtitled.mkv"), 1.5, 360, 490);
    const int After = LumaAt(Path("subtitled.mkv"), 3.0, 360, 490);
    EXPECT_GT(Early, 200);
    EXPECT_GT(During, 200);
    EXPECT_LT(Before, 150);
    EXPECT_LT(After, 150);
}

// "burn_subtitles" draws a title's chosen subtitles over its pictures in the
// stream's own graph, also when the probing stopped before their first
// picture (the stream is made when the title is opened), and keeps every picture.
TEST_F(DVDTranscode, BurnedSubtitlesTheProbingMissed) {
    const std::string Address = "opendvd:" + Image + "|Title=1,AudioID=0x80,SubtitleID=0x20";
    const std::string ShortProbe = "-probesize 40000 -analyzeduration 100000";
    {
        TInputOpenOptions Options;
        Options.FormatOptions = {{"probesize", "40000"}, {"analyzeduration", "100000"}};
        TInputFormatPtr Input;
        std::string Error;
        ASSERT_EQ(OpenMediaInput(Address, Options, Input, Error), 0) << Error;
        for (unsigned I = 0; I < Input->nb_streams; ++I)
            ASSERT_NE(Input->streams[I]->codecpar->codec_type, AVMEDIA_TYPE_SUBTITLE)
                << "the probing met them";
    }
    ASSERT_EQ(In(Address, "-burn_subtitles " + ShortProbe), 0) << Task.LastErrorText;
    ASSERT_EQ(Out("burned.mp4", RipperOptions), 0) << Task.LastErrorText;
    ASSERT_EQ(Run(), "");
    EXPECT_TRUE(Task.Completed);
    const TProbed File = ProbeRip(Path("burned.mp4"));
    EXPECT_EQ(File.Of(AVMEDIA_TYPE_VIDEO).Packets, 150);
    for (const auto& [Seconds, Shown] : {std::pair{0.4, false}, {0.6, true}, {2.4, true}, {2.6, false}})
        EXPECT_EQ(RipShowsSubtitle(Path("burned.mp4"), Seconds), Shown) << Seconds << " s";
}

// An input without subtitles is encoded as it is, with a warning.
TEST_F(DVDTranscode, BurnedSubtitlesOfATitleWithout) {
    ASSERT_EQ(In(Title(3), "-burn_subtitles"), 0) << Task.LastErrorText;
    EXPECT_NE(Log.Records.end(),
              std::find_if(Log.Records.begin(), Log.Records.end(), [](const TLogRecord& R) {
                  return R.Level == llWarning &&
                         R.Text.find("there are no subtitles to draw over the pictures") != std::string::npos;
              }));
    ASSERT_EQ(Out("plain.mp4", RipperOptions), 0) << Task.LastErrorText;
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(ProbeRip(Path("plain.mp4")).Of(AVMEDIA_TYPE_VIDEO).Packets, 100);
}

// The title's subpicture stream copied as it is, or decoded and encoded
// again: either way one picture, the box, shown from 0.5 s to 2.5 s. A DVB
// subtitle is written twice: drawn, then cleared at its end.
TEST_F(DVDTranscode, SubpicturesCopiedAndEncoded) {
    const struct {
        const char* Codec;
        const char* Written;
        std::vector<double> Packets;  // their times
    } Cases[] = {
        {"copy", "dvd_subtitle", {0.5}},
        {"dvdsub", "dvd_subtitle", {0.5}},
        {"dvbsub", "dvb_subtitle", {0.5, 2.5}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Codec);
        NewTask();
        ASSERT_EQ(In("opendvd:" + Image + "|Title=1,AudioID=0x80,SubtitleID=0x20"), 0) << Task.LastErrorText;
        ASSERT_EQ(Out("subpictures.mkv", std::string("-map 0:s -c:s ") + C.Codec), 0) << Task.LastErrorText;
        ASSERT_EQ(Run(), "");
        EXPECT_TRUE(Task.Completed);
        EXPECT_EQ(Probe(Path("subpictures.mkv")).Of(AVMEDIA_TYPE_SUBTITLE).Codec, C.Written);
        const TPacketList Packets = ReadPackets(Path("subpictures.mkv"), AVMEDIA_TYPE_SUBTITLE);
        ASSERT_EQ(Packets.Packets.size(), C.Packets.size());
        for (size_t I = 0; I < C.Packets.size(); ++I) EXPECT_NEAR(Packets.Packets[I].Pts, C.Packets[I], 0.05);
        const std::vector<TDecodedSubtitle> Subtitles = ReadSubtitles(Path("subpictures.mkv"));
        ASSERT_EQ(Subtitles.size(), 1u);
        EXPECT_EQ(Subtitles[0].Bitmaps, 1);
        EXPECT_EQ(Subtitles[0].Width, 320);
        EXPECT_EQ(Subtitles[0].Height, 60);
        EXPECT_NEAR(Subtitles[0].Start, 0.5, 0.05);
        EXPECT_NEAR(Subtitles[0].End, 2.5, 0.05);
    }
}

TEST_F(DVDInput, AddressSettingsReachTheGraphs) {
    const struct {
        const char* Settings;
        int Deinterlace, Channels;  // what the address asks for
        int OutputChannels;
    } Cases[] = {
        {"AudioChannels=1,Deinterlace=1", 1, 1, 1},
        {"AudioChannels=2,Deinterlace=0", 0, 2, 2},  // the title's sound is stereo already
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Settings);
        Task.FilterGraphs.Clear();
        Task.OutputStreams.Clear();
        Task.OutputFiles.Clear();
        Task.InputStreams.Clear();
        Task.InputFiles.Clear();
        ASSERT_EQ(In("opendvd:" + Image + "|Title=1,AudioID=0x80," + C.Settings), 0) << Task.LastErrorText;
        TInputStream& Video = Of(AVMEDIA_TYPE_VIDEO);
        TInputStream& Audio = Of(AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(Video.Deinterlace, C.Deinterlace);
        EXPECT_EQ(Audio.DownmixChannels, C.Channels);
        EXPECT_EQ(Audio.CodecContext->ch_layout.nb_channels, 2);

        ASSERT_EQ(Out("title.mkv", "-c:v mpeg4 -c:a mp2"), 0) << Task.LastErrorText;
        ASSERT_NO_FATAL_FAILURE(ConfigureSimpleGraphs());
        for (auto& G : Task.FilterGraphs) {
            const TInputStream& Ist = *G->Inputs[0]->Ist;
            AVFilterGraph* Graph = G->Graph.get();
            const std::string Name = Format("graph %d %s for input stream 0:%d", G->Index,
                                            &Ist == &Video ? "yadif" : "downmix", Ist.Stream->index);
            const bool Inserted = &Ist == &Video ? C.Deinterlace : C.Channels != 2;
            EXPECT_EQ(av::avfilter_graph_get_filter(Graph, Name.c_str()) != nullptr, Inserted) << Name;
            if (&Ist == &Audio) {
                AVChannelLayout Layout{};
                av::av_buffersink_get_ch_layout(G->Outputs[0]->Filter, &Layout);
                EXPECT_EQ(Layout.nb_channels, C.OutputChannels);
                av::av_channel_layout_uninit(&Layout);
            }
        }
    }
}

TEST_F(DVDInput, SubtitlesIntoAVideoGraphWithoutVideo) {
    ASSERT_EQ(In("opendvd:" + Image + "|Title=1,AudioID=0,SubtitleID=0x20,DisableVideo=1"), 0)
        << Task.LastErrorText;
    ASSERT_EQ(Out("subtitles.mkv", "-filter_complex [0:s]null[pictures] -map [pictures] -c:v mpeg4"), 0)
        << Task.LastErrorText;
    TInputStream& Subtitles = Of(AVMEDIA_TYPE_SUBTITLE);
    EXPECT_EQ(Subtitles.Sub2Video.Width, 720);
    EXPECT_EQ(Subtitles.Sub2Video.Height, 576);
    ASSERT_NE(Subtitles.Sub2Video.Frame, nullptr);
    EXPECT_EQ(Subtitles.Sub2Video.Frame->format, AV_PIX_FMT_BGRA);
    EXPECT_EQ(std::vector({Subtitles.ResampleWidth, Subtitles.ResampleHeight, Subtitles.ResamplePixFmt}),
              std::vector<int>({720, 576, AV_PIX_FMT_BGRA}));
    EXPECT_TRUE(Log.Has(llInfo, "sub2video: using 720x576 canvas"));
    EXPECT_EQ(av::avfilter_graph_config(Task.FilterGraphs[0]->Graph.get(), nullptr), 0);
}
