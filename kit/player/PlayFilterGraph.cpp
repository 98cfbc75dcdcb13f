/*
 * Builds a libavfilter graph and passes pictures through it one at a time. Configure links a
 * source, the optional filter text, a crop and a sink, and publishes the two end points only once
 * the whole graph is configured. Send, Receive and OutputTimeBase work on those end points, so a
 * failed Configure leaves the object without a usable chain, the previous one included. Each
 * failing step reports through Failed.
 */
#include "player/PlayFilterGraph.h"

#include <cstdio>

namespace corvane {
namespace {

// Hands Code back unchanged, so a caller sets the text and returns the error in one statement.
int Failed(int Code, const std::string& What, std::string& ErrorText) {
    ErrorText = What + ": " + LibraryErrorText(Code);
    return Code;
}

}  // namespace

int TVideoGraph::Configure(const std::string& FilterText, const TVideoGraphFormat& Format,
                           int64_t ScalerFlags, std::string& ErrorText) {
    // Cleared first, because both contexts belong to the old graph and go with it in the reset
    // below.
    FSource = FSink = nullptr;
    FGraph.reset(av::avfilter_graph_alloc());
    if (!FGraph) return Failed(AVERROR(ENOMEM), "avfilter_graph_alloc", ErrorText);
    AVFilterGraph* G = FGraph.get();
    char Text[256];
    std::snprintf(Text, sizeof Text, "flags=%lld", static_cast<long long>(ScalerFlags));
    av::av_opt_set(G, "scale_sws_opts", Text, 0);

    // A denominator of 0 is replaced by 1: an unset aspect of 0/0 is passed as 0/1.
    std::snprintf(Text, sizeof Text, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                  Format.Width, Format.Height, static_cast<int>(Format.PixFmt), Format.TimeBase.num,
                  Format.TimeBase.den, Format.SampleAspect.num,
                  Format.SampleAspect.den > 0 ? Format.SampleAspect.den : 1);
    AVFilterContext* Source = nullptr;
    int R = av::avfilter_graph_create_filter(&Source, av::avfilter_get_by_name("buffer"), "ffplay_buffer",
                                             Text, nullptr, G);
    if (R < 0) return Failed(R, "buffer", ErrorText);

    // Only allocated here: the accepted pixel formats have to be set before avfilter_init_str
    // initialises the sink.
    AVFilterContext* Sink =
        av::avfilter_graph_alloc_filter(G, av::avfilter_get_by_name("buffersink"), "ffplay_buffersink");
    if (!Sink) return Failed(AVERROR(ENOMEM), "buffersink", ErrorText);
    const int PixFmts[] = {AV_PIX_FMT_YUV420P};
    R = av::av_opt_set_bin(Sink, "pix_fmts", reinterpret_cast<const uint8_t*>(PixFmts), sizeof PixFmts,
                           AV_OPT_SEARCH_CHILDREN);
    if (R >= 0) R = av::avfilter_init_str(Sink, nullptr);
    if (R < 0) return Failed(R, "buffersink", ErrorText);

    AVFilterContext* Crop = nullptr;
    // Rounds down to even sizes, 641x361 to 640x360, because 4:2:0 chroma has half the width and
    // height.
    R = av::avfilter_graph_create_filter(&Crop, av::avfilter_get_by_name("crop"), "ffplay_crop",
                                         "floor(in_w/2)*2:floor(in_h/2)*2", nullptr, G);
    if (R < 0) return Failed(R, "crop", ErrorText);
    R = av::avfilter_link(Crop, 0, Sink, 0);
    if (R < 0) return Failed(R, "avfilter_link", ErrorText);

    if (!FilterText.empty()) {
        TFilterInOutPtr Outputs(av::avfilter_inout_alloc()), Inputs(av::avfilter_inout_alloc());
        if (!Outputs || !Inputs) return Failed(AVERROR(ENOMEM), "avfilter_inout_alloc", ErrorText);
        // The names are seen from the filter text: its open input "in" is fed by the output of
        // Source, its open output "out" feeds Crop.
        Outputs->name = av::av_strdup("in");
        Outputs->filter_ctx = Source;
        Outputs->pad_idx = 0;
        Outputs->next = nullptr;
        Inputs->name = av::av_strdup("out");
        Inputs->filter_ctx = Crop;
        Inputs->pad_idx = 0;
        Inputs->next = nullptr;
        // The parser consumes both lists and leaves in the pointers what stayed unlinked, so the
        // holders let go first and the remainder is freed by hand, on failure too.
        AVFilterInOut* In = Inputs.release();
        AVFilterInOut* Out = Outputs.release();
        R = av::avfilter_graph_parse_ptr(G, FilterText.c_str(), &In, &Out, nullptr);
        av::avfilter_inout_free(&In);
        av::avfilter_inout_free(&Out);
        if (R < 0) return Failed(R, "avfilter_graph_parse", ErrorText);
    } else {
        R = av::avfilter_link(Source, 0, Crop, 0);
        if (R < 0) return Failed(R, "avfilter_link", ErrorText);
    }
    R = av::avfilter_graph_config(G, nullptr);
    if (R < 0) return Failed(R, "avfilter_graph_config", ErrorText);
    // Set last, so a graph that failed halfway is not reachable through Send or Receive.
    FSource = Source;
    FSink = Sink;
    return 0;
}

int TVideoGraph::Send(AVFrame* Frame) {
    if (!FSource) return AVERROR(EINVAL);
    return av::av_buffersrc_add_frame(FSource, Frame);
}

int TVideoGraph::Receive(AVFrame* Frame) {
    if (!FSink) return AVERROR(EINVAL);
    return av::av_buffersink_get_frame(FSink, Frame);
}

AVRational TVideoGraph::OutputTimeBase() const {
    return FSink ? av::av_buffersink_get_time_base(FSink) : AVRational{1, 1};
}

}  // namespace corvane
