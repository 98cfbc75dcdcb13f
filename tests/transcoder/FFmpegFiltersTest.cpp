// Filter graphs of a task: the simple graph of an encoded stream with the
// filters its options insert, and complex graphs bound to streams by label
// or by type.
#include "transcoder/SetupFixture.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Fixture of the filter tests. SimpleGraph opens one input and one output through TSetup and
// leaves the built graph in Graph; Find, Before and Sink read that graph, so a test calls
// SimpleGraph before them. Reset empties the shared task, which lets one test run a whole table of
// cases.
class Filters : public TSetup {
  protected:
    // Opens File with InOptions and an output with OutOptions, then builds and
    // configures the simple graph of output stream Stream as the engine does.
    int SimpleGraph(const std::string& InOptions, const std::string& OutOptions, int Stream,
                    const std::string& File = Fixture("clip.mkv")) {
        // EXPECT rather than ASSERT, because a fatal assertion returns void and this method
        // returns an int. A failed opening is still reported with the task's own text.
        EXPECT_EQ(In(File, InOptions), 0) << Task.LastErrorText;
        EXPECT_EQ(Out("out.mkv", OutOptions), 0) << Task.LastErrorText;
        // Guards the access below: for Stream 1 the output must have made at least two streams.
        // Graph keeps its earlier value on this path.
        if (Task.OutputStreams.Count() <= Stream) return AVERROR(EINVAL);
        TOutputStream& Ost = OutStream(Stream);
        // SourceIndex counts over the input streams of the whole task, so it leads straight from
        // the output stream to the input stream that feeds it.
        Graph = &Task.InitSimpleFilterGraph(InStream(Ost.SourceIndex), Ost);
        return Task.ConfigureFilterGraph(*Graph);
    }
    // Looks a filter up by its instance name, not its type; null when the graph has none of that
    // name. Configuring the graph again rebuilds it, so look the filter up anew afterwards.
    AVFilterContext* Find(const std::string& Name) const {
        return av::avfilter_graph_get_filter(Graph->Graph.get(), Name.c_str());
    }
    // The name of the filter that feeds Name's first input, past the converters the library inserts.
    std::string Before(const std::string& Name) const {
        const AVFilterContext* F = Find(Name);
        // The placeholder text turns a missing filter or a source into a readable string mismatch
        // instead of a null access.
        if (!F || !F->nb_inputs) return "(none)";
        // Follows the first input alone. With source → auto_scale_0 → format, the loop steps over
        // auto_scale_0 and Before("format") gives the source.
        F = F->inputs[0]->src;
        while (std::string(F->name).rfind("auto_", 0) == 0 && F->nb_inputs) F = F->inputs[0]->src;
        return F->name;
    }
    // The buffersink getters report what was negotiated, so they make sense once the graph is
    // configured.
    AVFilterContext* Sink() const { return Graph->Outputs[0]->Filter; }
    // Back to a task without inputs, outputs and graphs, with the default settings.
    void Reset() {
        // Goes from the users to the used: graphs hold pointers to streams, and an input stream
        // points into the format context of its file, so files are cleared after their streams.
        Task.FilterGraphs.Clear();
        Task.OutputStreams.Clear();
        Task.OutputFiles.Clear();
        Task.InputStreams.Clear();
        Task.InputFiles.Clear();
        // These settings live in the task, not in a file's option context, so a -vol or -async of
        // one case would otherwise carry over into the next.
        Task.AudioSyncMethod = 0;
        Task.AudioVolume = 256;
        Task.AudioDriftThreshold = 0.1f;
        // Without this a message of an earlier case could satisfy the log check of a later one.
        Log.Records.clear();
    }

    // Not owned: it refers to a graph of the task, so after Reset it is stale until SimpleGraph
    // sets it again.
    TFilterGraph* Graph = nullptr;
};

// Reads an option as text. The child search reaches the filter's private options, such as "w" of a
// scaler. The library allocates the returned string, so it is copied and then released with
// av_free.
std::string Option(void* Filter, const char* Name) {
    uint8_t* Value = nullptr;
    if (av::av_opt_get(Filter, Name, AV_OPT_SEARCH_CHILDREN, &Value) < 0) return "(none)";
    std::string Text = reinterpret_cast<char*>(Value);
    av::av_free(Value);
    return Text;
}

}  // namespace

TEST_F(Filters, SimpleVideoGraphWithUserChainAndSize) {
    // Both sizes apply, in order: the user's chain scales to 320x240 first, then -s brings the
    // result to 640x480, which is what the sink must show.
    ASSERT_EQ(SimpleGraph("", "-c:v mpeg4 -vf scale=320:240 -s 640x480", 0), 0);
    EXPECT_EQ(Graph->Index, 0);
    // A simple graph has no description of its own; a graph made by -filter_complex keeps its text
    // here.
    EXPECT_FALSE(Graph->GraphDesc);
    // The links run both ways: the output stream points to the graph's output, and the input
    // stream lists the graph inputs it feeds.
    EXPECT_EQ(OutStream(0).Filter, Graph->Outputs[0].get());
    ASSERT_EQ(InStream(0).Filters.Count(), 1);
    EXPECT_EQ(InStream(0).Filters[0], Graph->Inputs[0].get());
    // A chain of one filter is entry and exit at once, so both ends bear the same name.
    EXPECT_EQ(Graph->Inputs[0]->Name, "Parsed_scale_0");
    EXPECT_EQ(Graph->Outputs[0]->Name, "Parsed_scale_0");
    // The name holds the graph's index, then file and stream index.
    EXPECT_STREQ(Graph->Inputs[0]->Filter->name, "graph 0 input from stream 0:0");
    EXPECT_STREQ(Graph->Graph->scale_sws_opts, "flags=0x4");

    // source → the user's scale → the inserted scaler → format → sink
    EXPECT_EQ(Before("Parsed_scale_0"), "graph 0 input from stream 0:0");
    EXPECT_EQ(Before("scaler for output stream 0:0"), "Parsed_scale_0");
    EXPECT_EQ(Option(Find("scaler for output stream 0:0"), "w"), "640");
    EXPECT_EQ(Option(Find("scaler for output stream 0:0"), "flags"), "0x4");
    EXPECT_EQ(Before("pixel format for output stream 0:0"), "scaler for output stream 0:0");
    EXPECT_EQ(Before("output stream 0:0"), "pixel format for output stream 0:0");
    EXPECT_EQ(av::av_buffersink_get_w(Sink()), 640);
    EXPECT_EQ(av::av_buffersink_get_h(Sink()), 480);
    EXPECT_EQ(av::av_buffersink_get_format(Sink()), AV_PIX_FMT_YUV420P);

    // The engine rebuilds a graph when its input changes.
    InStream(0).ResampleWidth = 160;
    InStream(0).ResampleHeight = 120;
    // The new 160x120 reaches the source, while the inserted scaler still holds the sink at a
    // width of 640.
    ASSERT_EQ(Task.ConfigureFilterGraph(*Graph), 0);
    EXPECT_EQ(Graph->Inputs[0]->Filter->outputs[0]->w, 160);
    EXPECT_EQ(av::av_buffersink_get_w(Sink()), 640);
    // Configuring again works on the same record and adds no second graph.
    EXPECT_EQ(Task.FilterGraphs.Count(), 1);
}

// A format the encoder lacks is replaced with a warning, "+" before a format takes it as it
// stands, a bare "+" keeps the input's yuv420p even for huffyuv, and without the option the graph
// converts to yuv422p.
TEST_F(Filters, PixelFormatChoice) {
    const struct {
        const char* Options;
        int Format;        // of the sink
        bool AutoConvert;  // the graph may insert converters
        const char* Warning;
    } Cases[] = {
        {"-c:v huffyuv -pix_fmt yuv420p", AV_PIX_FMT_YUV422P, true,
         "Incompatible pixel format \"yuv420p\" for codec \"huffyuv\", auto-selecting format \"yuv422p\""},
        {"-c:v mpeg4 -pix_fmt +yuv420p", AV_PIX_FMT_YUV420P, false, nullptr},
        {"-c:v huffyuv -pix_fmt +", AV_PIX_FMT_YUV420P, false, nullptr},  // the input's format, kept
        {"-c:v huffyuv", AV_PIX_FMT_YUV422P, true, nullptr},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Options);
        Reset();
        ASSERT_EQ(SimpleGraph("", C.Options, 0), 0);
        EXPECT_EQ(av::av_buffersink_get_format(Sink()), C.Format);
        // Both forms with "+" switch the library's own converters off, so no conversion can be
        // slipped in behind the user's back.
        EXPECT_EQ(Graph->Graph->disable_auto_convert,
                  C.AutoConvert ? 0u : unsigned(AVFILTER_AUTO_CONVERT_NONE));
        // A null Warning means that the log is not looked at, not that it must be free of
        // warnings.
        if (C.Warning) {
            EXPECT_TRUE(Log.Has(llWarning, C.Warning));
        }
    }
}

TEST_F(Filters, ForcedInputRate) {
    ASSERT_EQ(SimpleGraph("-r 25", "-c:v mpeg4", 0), 0);
    const AVFilterContext* Source = Find("graph 0 input from stream 0:0");
    ASSERT_NE(Source, nullptr);
    // AVRational is a plain C struct without a comparison, so numerator and denominator are
    // compared as vectors. The time base is the inverse of the forced rate: 25 gives 1/25.
    EXPECT_EQ(std::vector({Source->outputs[0]->time_base.num, Source->outputs[0]->time_base.den}),
              std::vector({1, 25}));
    EXPECT_EQ(std::vector({Source->outputs[0]->frame_rate.num, Source->outputs[0]->frame_rate.den}),
              std::vector({25, 1}));
    EXPECT_EQ(Before("force CFR for input from stream 0:0"), "graph 0 input from stream 0:0");
    // N is the number of the frame, which becomes its timestamp. In a time base of 1/25 frame 50
    // is stamped 50, that is 2 seconds, whatever time the file gave it.
    EXPECT_EQ(Option(Find("force CFR for input from stream 0:0"), "expr"), "N");
}

// Without -vf the user's chain is a single null filter, so the deinterlacer must sit between the
// source and that filter.
TEST_F(Filters, Deinterlacing) {
    ASSERT_EQ(SimpleGraph("", "-c:v mpeg4 -deinterlace", 0), 0);
    EXPECT_EQ(Before("graph 0 yadif for input stream 0:0"), "graph 0 input from stream 0:0");
    EXPECT_EQ(Before("Parsed_null_0"), "graph 0 yadif for input stream 0:0");
}

TEST_F(Filters, AudioInputFilters) {
    const struct {
        const char* Options;
        // Listed in the order the sound flows through them; volume comes before aresample although
        // the last case gives -async after -vol just the same.
        std::vector<const char*> Chain;  // from the source to the graph's own input
        // Messages that must appear, not the full list. The gain is the option's value over 256:
        // 512 gives 2.000000 and 128 gives 0.500000.
        std::vector<const char*> Lines;
    } Cases[] = {
        {"-async 1",
         {"graph 0 aresample for input stream 0:1"},
         {"-async is forwarded to lavfi similarly to -af aresample=async=1."}},
        {"-async 1 -adrift_threshold 0.5",
         {"graph 0 aresample for input stream 0:1"},
         {"-async is forwarded to lavfi similarly to -af aresample=async=1:min_hard_comp=0.500000."}},
        {"-vol 512",
         {"graph 0 volume for input stream 0:1"},
         {"-vol has been deprecated. Use the volume audio filter instead.",
          "-vol is forwarded to lavfi similarly to -af volume=2.000000."}},
        {"-vol 128 -async 2",
         {"graph 0 volume for input stream 0:1", "graph 0 aresample for input stream 0:1"},
         {"-vol is forwarded to lavfi similarly to -af volume=0.500000."}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Options);
        Reset();
        ASSERT_EQ(SimpleGraph("", std::string("-c:a mp2 ") + C.Options, 1), 0);
        // Walks the chain from the source: each listed filter must be fed by the one before it,
        // and the anull of the empty user chain by the last.
        std::string Previous = "graph 0 input from stream 0:1";
        for (const char* Name : C.Chain) {
            EXPECT_EQ(Before(Name), Previous);
            Previous = Name;
        }
        EXPECT_EQ(Before("Parsed_anull_0"), Previous);
        for (const char* Line : C.Lines) EXPECT_TRUE(Log.HasText(Line)) << Line;
    }
    // Reads the graph that the last case left, where -vol 128 gives 128 / 256 = 0.5, so this line
    // depends on the order of the table.
    EXPECT_EQ(Option(Find("graph 0 volume for input stream 0:1"), "volume"), "0.500000");
}

TEST_F(Filters, AudioOutputFormatAndChannelMap) {
    ASSERT_EQ(SimpleGraph("", "-c:a mp2 -ac 1 -ar 22050 -sample_fmt s16", 1), 0);
    EXPECT_EQ(Before("output stream 0:1"), "audio format for output stream 0:1");
    EXPECT_EQ(av::av_buffersink_get_sample_rate(Sink()), 22050);
    EXPECT_EQ(av::av_buffersink_get_format(Sink()), AV_SAMPLE_FMT_S16);
    // Starts zeroed so that the uninit below has a valid layout to work on even if the getter
    // fails.
    AVChannelLayout Layout{};
    av::av_buffersink_get_ch_layout(Sink(), &Layout);
    EXPECT_EQ(Layout.nb_channels, 1);
    EXPECT_EQ(Enc(1)->ch_layout.order, AV_CHANNEL_ORDER_NATIVE);  // the count got its default layout
    av::av_channel_layout_uninit(&Layout);

    Reset();
    // The first map fills output channel 0 from input channel 1, the second fills output channel 1
    // from input channel 0, so the pan swaps left and right.
    ASSERT_EQ(SimpleGraph("", "-c:a mp2 -map_channel 0.1.1 -map_channel 0.1.0", 1), 0);
    EXPECT_EQ(Before("audio format for output stream 0:1"), "pan");
    EXPECT_TRUE(Log.HasText("-map_channel is forwarded to lavfi similarly to -af pan=stereo|c0=c1|c1=c0."));
}

TEST_F(Filters, SimpleGraphMustHaveOneInputAndOutput) {
    // split has two outputs by default, which a simple graph refuses.
    EXPECT_EQ(SimpleGraph("", "-c:v mpeg4 -vf split", 0), AVERROR(EINVAL));
    // SimpleGraph also returns EINVAL when the output stream is missing, so the message is what
    // proves the cause.
    EXPECT_TRUE(Log.HasText("Simple filtergraph \"split\" does not have exactly one input and output."));
}

TEST_F(Filters, ComplexGraphsTakeUnusedStreamsOfTheirType) {
    ASSERT_EQ(In(Fixture("vga.mkv")), 0);
    ASSERT_EQ(In(Fixture("hd.mkv")), 1);
    // Neither graph has labels, so each must find its own input. Both files carry video and audio,
    // as streams 0, 1 and 2, 3.
    ASSERT_EQ(Out("out.mkv", "-filter_complex null -filter_complex hflip -c:v mpeg4"), 0)
        << Task.LastErrorText;
    ASSERT_EQ(Task.FilterGraphs.Count(), 2);
    for (int I = 0; I < 2; ++I) {
        TFilterGraph& G = *Task.FilterGraphs[I];
        SCOPED_TRACE(I);
        ASSERT_EQ(G.Inputs.Count(), 1);
        EXPECT_EQ(G.Inputs[0]->Ist, &InStream(2 * I));  // the first video no graph used yet
        EXPECT_EQ(G.Inputs[0]->Graph, &G);
        EXPECT_STREQ(G.Inputs[0]->Filter->name, Format("graph %d input from stream %d:0", I, I).c_str());
        // A filter works on decoded frames, so binding a stream to a graph also marks it for
        // decoding.
        EXPECT_EQ(InStream(2 * I).DecodingNeeded, 1);
        EXPECT_EQ(G.Outputs[0]->Ost, &OutStream(I));
        EXPECT_EQ(av::avfilter_graph_config(G.Graph.get(), nullptr), 0);  // what the engine does first
    }
    // The graphs' outputs take the video; the audio is chosen as usual.
    EXPECT_EQ(Task.OutputStreams.Count(), 3);
    // Stream 3 is the audio of the second input. It follows the two graph outputs, so it gets
    // index 2.
    EXPECT_EQ(OutStream(2).SourceIndex, 3);
}

TEST_F(Filters, ComplexGraphPadNamesAndErrors) {
    ASSERT_EQ(In(Fixture("vga.mkv")), 0);
    ASSERT_EQ(In(Fixture("clip.mkv")), 1);
    ASSERT_EQ(Out("overlay.mkv", "-filter_complex [0:v][1:v]overlay[out] -map [out] -c:v mpeg4"), 0)
        << Task.LastErrorText;
    TFilterGraph& G = *Task.FilterGraphs[0];
    // A filter with several inputs has the pad's name added after a colon, unlike the one-input
    // filters above, whose name stands alone.
    EXPECT_EQ(G.Inputs[0]->Name, "Parsed_overlay_0:main");
    EXPECT_EQ(G.Inputs[1]->Name, "Parsed_overlay_0:overlay");
    // [1:v] is the video of the second file, stream 2 of the task.
    EXPECT_EQ(G.Inputs[1]->Ist, &InStream(2));
    EXPECT_EQ(av::avfilter_graph_config(G.Graph.get(), nullptr), 0);

    const struct {
        const char* Graph;
        // In the last case both labels take stream 0 of the first file, the third null takes the
        // video of the second file, and nothing is left for Parsed_null_3.
        const char* Message;
    } Cases[] = {
        {"[5:v]null", "Invalid file index 5 in filtergraph description [5:v]null."},
        {"[0:s]null", "Stream specifier \"s\" in filtergraph description [0:s]null matches no streams."},
        {"[0:v]null;[0:v]null;null;null",
         "Cannot find a matching stream for unlabeled input pad 0 on filter Parsed_null_3"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Graph);
        // A new task per case, so that no output, graph or used stream of one failure affects the
        // next.
        TTestTask T;
        for (const char* Name : {"vga.mkv", "hd.mkv"}) {
            TFileOptionScope Scope(T);
            ASSERT_GE(T.OpenInputFile(Scope.Context(), "", Fixture(Name), {}), 0);
        }
        TFileOptionScope Scope(T);
        EXPECT_EQ(Raised([&] {
                      T.OpenOutputFile(Scope.Context(), std::string("-filter_complex ") + C.Graph, false,
                                       Path("failed.mkv"), {});
                  }),
                  C.Message);
        // An opening that raises must not leave a half-made output in the task.
        EXPECT_EQ(T.OutputFiles.Count(), 0);
    }
}
