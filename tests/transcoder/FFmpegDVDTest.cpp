// DVD titles as inputs of a task: the decoding settings of their addresses
// reach the streams' graphs, and subtitles can be drawn into a video graph.
#include "dvd/DVDPlugIn.h"
#include "transcoder/SetupFixture.h"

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

}  // namespace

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
