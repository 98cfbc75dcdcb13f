/*
 * Runs pictures through a chain of stages, each a library graph or one of the kit's own filters.
 * Configure cuts the filter text, creates the stages and builds each graph for the format that the
 * graph before it gives. Send feeds the first graph; Receive pulls at the last stage, which draws
 * on the stages before it as it needs input. When a picture of another size or format arrives, a
 * graph is drained and rebuilt, and the change travels down the chain the same way. A lasting
 * error is kept in FFailed and returned by both calls until the next Configure.
 */
#include "player/PictureFilters.h"

#include <corvane/Format.h>

#include <algorithm>
#include <cstdio>

#include "base/AVUtilStubs.h"
#include "player/FilterText.h"

namespace corvane {

// One stage of the chain: one of the kit's filters, or a library graph from a
// buffer source to a buffer sink.
struct TPictureFilters::TStage {
    // Set for a kit filter, and the graph fields below then stay unused; null for a library graph.
    std::unique_ptr<TNativeFilter> Native;

    std::string Text;   // the graph's library filters
    bool Last = false;  // the crop and the 4:2:0 sink end it
    TFilterGraphPtr Graph;
    AVFilterContext* Source = nullptr;
    AVFilterContext* Sink = nullptr;
    // What the source was built for.
    int Width = 0, Height = 0;
    AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
    AVRational TimeBase{1, AV_TIME_BASE}, SampleAspect{0, 1}, FrameRate{0, 1};
    bool Closed = false;  // the end of input was sent
    TFramePtr
        Pending;  // a picture of another size or format: it waits until the graph is drained and rebuilt
    // Holds the picture on its way from the stage before; Feed leaves it blank, so the same frame
    // serves again for the next pull.
    TFramePtr Upstream{av::av_frame_alloc()};
};

namespace {

template <class... Ts>
std::string CFormat(const char* Fmt, Ts... Args) {
    char Text[256];
    // Output is cut at 255 characters, so this suits only short argument texts.
    std::snprintf(Text, sizeof Text, Fmt, Args...);
    return Text;
}

int CreateFilter(AVFilterContext** Result, const char* FilterName, const char* InstanceName,
                 const std::string& Args, AVFilterGraph* Graph) {
    const AVFilter* Filter = av::avfilter_get_by_name(FilterName);
    if (!Filter) return AVERROR_FILTER_NOT_FOUND;
    return av::avfilter_graph_create_filter(Result, Filter, InstanceName,
                                            Args.empty() ? nullptr : Args.c_str(), nullptr, Graph);
}

}  // namespace

TPictureFilters::TPictureFilters() = default;
TPictureFilters::~TPictureFilters() = default;

int TPictureFilters::Fail(int Ret, std::string& ErrorText, const std::string& What) {
    ErrorText = Format("%s: %s", What, LibraryErrorText(Ret));
    // With no stages left, Send and Receive answer AVERROR(EINVAL) until a Configure succeeds.
    FStages.clear();
    return Ret;
}

int TPictureFilters::Configure(const std::string& FilterText, const TPictureFormat& Format,
                               int64_t ScalerFlags, std::string& ErrorText) {
    FStages.clear();
    FFailed = 0;
    FScalerFlags = ScalerFlags;
    TFilterTextSplit Split;
    if (const int Ret = SplitFilterText(FilterText, Split, ErrorText); Ret < 0) return Ret;

    for (size_t I = 0; I < Split.Texts.size(); ++I) {
        // The first and last texts get a graph even when empty, since Send needs a source and
        // Receive a sink. For "hflip,nativeeq,nativehue,vflip" the texts are "hflip", "" and
        // "vflip": the empty one is skipped, which makes four stages.
        const bool First = I == 0, Last = I + 1 == Split.Texts.size();
        // Between two kit filters, an empty text needs no graph: the first one's pictures suit the second.
        if (First || Last || !Split.Texts[I].empty()) {
            auto Stage = std::make_unique<TStage>();
            Stage->Text = Split.Texts[I];
            Stage->Last = Last;
            FStages.push_back(std::move(Stage));
        }
        if (Last) break;
        const TFilterElement& E = Split.NativeFilters[I];
        auto Stage = std::make_unique<TStage>();
        Stage->Native = TNativeFilter::Create(E.Name);
        if (const int Ret = Stage->Native->Init(E.Args, ErrorText); Ret < 0) {
            FStages.clear();
            return Ret;
        }
        FStages.push_back(std::move(Stage));
    }

    // Each graph is built for what the graph before it gives.
    int Width = Format.Width, Height = Format.Height;
    AVPixelFormat PixFmt = Format.PixFmt;
    AVRational TimeBase = Format.TimeBase, SampleAspect = Format.SampleAspect, FrameRate{0, 1};
    for (auto& Stage : FStages) {
        // A kit filter works in place and keeps size, format and timing, so the values pass over
        // it to the next graph.
        if (Stage->Native) continue;
        Stage->TimeBase = TimeBase;
        Stage->SampleAspect = SampleAspect;
        Stage->FrameRate = FrameRate;
        if (const int Ret = BuildGraph(*Stage, Width, Height, PixFmt); Ret < 0)
            return Fail(Ret, ErrorText, corvane::Format("Cannot configure the filters \"%s\"", FilterText));
        Width = av::av_buffersink_get_w(Stage->Sink);
        Height = av::av_buffersink_get_h(Stage->Sink);
        PixFmt = static_cast<AVPixelFormat>(av::av_buffersink_get_format(Stage->Sink));
        TimeBase = av::av_buffersink_get_time_base(Stage->Sink);
        SampleAspect = av::av_buffersink_get_sample_aspect_ratio(Stage->Sink);
        FrameRate = av::av_buffersink_get_frame_rate(Stage->Sink);
    }
    return 0;
}

// Builds or rebuilds the stage's graph. Source and Sink are filled in only at the end, so after a
// failure they are null and not pointers into a half-built graph. The contexts belong to the graph
// and go when it is replaced.
int TPictureFilters::BuildGraph(TStage& Stage, int Width, int Height, AVPixelFormat PixFmt) {
    Stage.Source = Stage.Sink = nullptr;
    Stage.Closed = false;
    Stage.Width = Width;
    Stage.Height = Height;
    Stage.PixFmt = PixFmt;
    Stage.Graph.reset(av::avfilter_graph_alloc());
    AVFilterGraph* Graph = Stage.Graph.get();
    if (!Graph) return AVERROR(ENOMEM);
    // The graph frees this string itself, so it must come from the library's allocator.
    Graph->scale_sws_opts =
        av::av_strdup(CFormat("flags=%lld", static_cast<long long>(FScalerFlags)).c_str());
    if (!Graph->scale_sws_opts) return AVERROR(ENOMEM);

    std::string SourceArgs = CFormat("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", Width,
                                     Height, int(PixFmt), Stage.TimeBase.num, Stage.TimeBase.den,
                                     Stage.SampleAspect.num, std::max(Stage.SampleAspect.den, 1));
    // A rate of 0/1 means unknown, as it is for the first graph, and is then left out of the
    // arguments.
    if (Stage.FrameRate.num > 0 && Stage.FrameRate.den > 0)
        SourceArgs += CFormat(":frame_rate=%d/%d", Stage.FrameRate.num, Stage.FrameRate.den);
    AVFilterContext *Source = nullptr, *Sink = nullptr, *Target = nullptr;
    int Ret = CreateFilter(&Source, "buffer", "ffplay_buffer", SourceArgs, Graph);
    if (Ret >= 0) Ret = CreateFilter(&Sink, "buffersink", "ffplay_buffersink", "", Graph);
    if (Ret < 0) return Ret;
    // The last graph gives 4:2:0 pictures; the others what the kit's filters take.
    std::vector<AVPixelFormat> Formats{AV_PIX_FMT_YUV420P};
    if (!Stage.Last)
        Formats.assign(
            TNativeFilter::AcceptedFormats,
            std::find(TNativeFilter::AcceptedFormats, TNativeFilter::AcceptedFormats + 16, AV_PIX_FMT_NONE));
    // The size is in bytes, not entries. The list must be set before the graph is configured,
    // because that is when the library settles formats and inserts conversions.
    Ret =
        av::av_opt_set_bin(Sink, "pix_fmts", reinterpret_cast<const uint8_t*>(Formats.data()),
                           static_cast<int>(Formats.size() * sizeof(AVPixelFormat)), AV_OPT_SEARCH_CHILDREN);
    if (Ret < 0) return Ret;
    Target = Sink;
    if (Stage.Last) {
        AVFilterContext* Crop = nullptr;
        // Rounds the size down to even numbers, as halved chroma planes need: 641x359 becomes
        // 640x358. The chain is linked from its end, so the crop now takes the sink's place as the
        // target for the text.
        Ret = CreateFilter(&Crop, "crop", "ffplay_crop", "floor(in_w/2)*2:floor(in_h/2)*2", Graph);
        if (Ret >= 0) Ret = av::avfilter_link(Crop, 0, Sink, 0);
        if (Ret < 0) return Ret;
        Target = Crop;
    }

    if (Stage.Text.empty()) {
        Ret = av::avfilter_link(Source, 0, Target, 0);
    } else {
        // The names are seen from outside the text: the source's open output is what the text
        // calls [in], and the target's open input is what it calls [out].
        TFilterInOutPtr Outputs(av::avfilter_inout_alloc()), Inputs(av::avfilter_inout_alloc());
        if (!Outputs || !Inputs) return AVERROR(ENOMEM);
        Outputs->name = av::av_strdup("in");
        Outputs->filter_ctx = Source;
        Inputs->name = av::av_strdup("out");
        Inputs->filter_ctx = Target;
        if (!Outputs->name || !Inputs->name) return AVERROR(ENOMEM);
        // The parser takes both lists and changes the pointers to whatever remains unlinked, so
        // the smart pointers must let go first and the remainder is freed by hand.
        AVFilterInOut* OpenInputs = Inputs.release();
        AVFilterInOut* OpenOutputs = Outputs.release();
        Ret = av::avfilter_graph_parse_ptr(Graph, Stage.Text.c_str(), &OpenInputs, &OpenOutputs, nullptr);
        av::avfilter_inout_free(&OpenInputs);
        av::avfilter_inout_free(&OpenOutputs);
    }
    if (Ret >= 0) Ret = av::avfilter_graph_config(Graph, nullptr);
    if (Ret < 0) return Ret;
    Stage.Source = Source;
    Stage.Sink = Sink;
    return 0;
}

// Gives the stage one picture, or the end of input when Frame is null. A picture that does not
// match the graph is moved to Pending and the graph is closed instead; Pull rebuilds it once the
// old pictures are out.
int TPictureFilters::Feed(TStage& Stage, AVFrame* Frame) {
    if (Frame &&
        (Frame->width != Stage.Width || Frame->height != Stage.Height || Frame->format != Stage.PixFmt)) {
        // Pictures of the old size first: the graph ends, drains and is built again for this one.
        Stage.Pending.reset(av::av_frame_alloc());
        if (!Stage.Pending) return AVERROR(ENOMEM);
        av::av_frame_move_ref(Stage.Pending.get(), Frame);
        Frame = nullptr;
    }
    if (!Frame) {
        Stage.Closed = true;
        return av::av_buffersrc_add_frame(Stage.Source, nullptr);
    }
    const int Ret = av::av_buffersrc_add_frame_flags(Stage.Source, Frame, 0);
    av::av_frame_unref(Frame);
    return Ret;
}

int TPictureFilters::Send(AVFrame* Frame) {
    if (FFailed) return FFailed;
    if (FStages.empty()) return AVERROR(EINVAL);
    TStage& First = *FStages.front();
    // Must be tested before Closed, since a change of size sets both: the caller then has to
    // receive until the graph is rebuilt, while Closed alone means the input really ended.
    if (First.Pending) return AVERROR(EAGAIN);
    if (First.Closed) return AVERROR_EOF;
    const int Ret = Feed(First, Frame);
    // AVERROR(EAGAIN) is a passing state; any other error stops the chain for good.
    if (Ret < 0 && Ret != AVERROR(EAGAIN)) FFailed = Ret;
    return Ret;
}

int TPictureFilters::Receive(AVFrame* Frame) {
    if (FFailed) return FFailed;
    if (FStages.empty()) return AVERROR(EINVAL);
    const int Ret = Pull(FStages.size() - 1, Frame);
    if (Ret < 0 && Ret != AVERROR(EAGAIN) && Ret != AVERROR_EOF) FFailed = Ret;
    return Ret;
}

// The next picture out of stage Index, taking pictures from the stages before it as it needs them.
int TPictureFilters::Pull(size_t Index, AVFrame* Frame) {
    TStage& Stage = *FStages[Index];
    if (Stage.Native) {
        // Index is at least 1 here, because Configure always puts a graph first.
        int Ret = Pull(Index - 1, Frame);
        if (Ret < 0) return Ret;
        Ret = Stage.Native->FilterFrame(Frame);
        if (Ret < 0) av::av_frame_unref(Frame);
        return Ret;
    }
    for (;;) {
        int Ret = av::av_buffersink_get_frame(Stage.Sink, Frame);
        // The old graph is drained. Taking Pending out lets Send accept pictures again, and
        // BuildGraph clears Closed. The waiting picture now matches the graph, so Feed passes it
        // straight in and the loop asks the sink again.
        if (Ret == AVERROR_EOF && Stage.Pending) {
            TFramePtr Next = std::move(Stage.Pending);
            // A numerator of 0 means the aspect is unknown, so the earlier one is kept.
            if (Next->sample_aspect_ratio.num) Stage.SampleAspect = Next->sample_aspect_ratio;
            Ret = BuildGraph(Stage, Next->width, Next->height, static_cast<AVPixelFormat>(Next->format));
            if (Ret >= 0) Ret = Feed(Stage, Next.get());
            if (Ret < 0) return Ret;
            continue;
        }
        if (Ret != AVERROR(EAGAIN)) return Ret;
        // The first graph can only wait for the next Send, and a closed one gets no more input.
        if (Index == 0 || Stage.Closed) return Ret;  // Send feeds the first graph
        Ret = Pull(Index - 1, Stage.Upstream.get());
        if (Ret == AVERROR(EAGAIN)) return Ret;
        if (Ret < 0 && Ret != AVERROR_EOF) return Ret;
        // The end of the stage before becomes the end of this one, and the loop goes on to drain
        // what the graph still holds. If that stage now gives another size, Feed starts the
        // rebuild here too.
        Ret = Feed(Stage, Ret == AVERROR_EOF ? nullptr : Stage.Upstream.get());
        if (Ret < 0) return Ret;
    }
}

AVRational TPictureFilters::OutputTimeBase() const {
    // 0/1 stands for no usable output: nothing is configured, or a rebuild of the last graph
    // failed.
    if (FStages.empty() || !FStages.back()->Sink) return AVRational{0, 1};
    return av::av_buffersink_get_time_base(FStages.back()->Sink);
}

}  // namespace corvane
