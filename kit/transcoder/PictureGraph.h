// How a graph of one picture source and one picture sink is built: the
// choices the task's options made, fixed once in a recipe, and what the
// pictures and their stream are like when the graph is built. The task builds
// every picture graph's source and sink with these pieces, and a filter stage
// rebuilds its graph with the same recipe when the pictures change format.
#pragma once

#include <string>

#include "base/LibAVHolders.h"
#include "transcoder/StreamFacts.h"

namespace corvane {

// A configured graph of one picture source and one picture sink, and who owns it.
struct TPictureGraph {
    TFilterGraphPtr Graph;
    AVFilterContext* Source = nullptr;  // the buffer source, owned by Graph
    AVFilterContext* Sink = nullptr;    // the buffer sink, owned by Graph
};

// What a graph's source is built for: the pictures as they come now, the
// stream as it was at the latest packet read, and what its decoder said last.
struct TPictureInput {
    int Width = 0, Height = 0;
    int PixelFormat = -1;  // AVPixelFormat
    TStreamFacts Stream;
    TDecoderFacts Decoded;
};

// What a sink gives, as the encoder side reads it of each filtered picture.
struct TSinkFacts {
    AVRational TimeBase{0, 1};
    AVRational FrameRate{0, 1};

    static TSinkFacts Of(AVFilterContext* Sink);
};

// How a graph of one picture source and one picture sink is built for a
// given input: every choice the task's options made, fixed once (see
// TCustomFFmpegOpt::PictureGraphRecipe). The same pieces build the sources and
// sinks of every picture graph of the task, so that a rebuilt graph is the one
// the task would have built.
struct TPictureSourceRecipe {
    std::string Name;             // the buffer source's
    AVRational ForcedRate{0, 1};  // the input's forced frame rate, or 0
    std::string DeinterlaceName;  // a deinterlacer's, or empty for none
    std::string ForcedRateName;   // the constant-rate timestamps' filter
    std::string Trim, TrimName;   // the cut to the input's start and end, if any

    // Adds the source and its filters to Graph for In: Source is the source,
    // Last/LastPad the end of the chain.
    int Build(const TPictureInput& In, AVFilterGraph* Graph, AVFilterContext** Source, AVFilterContext*& Last,
              unsigned& LastPad) const;
};

struct TPictureSinkRecipe {
    std::string Name;              // the buffer sink's
    int Width = 0, Height = 0;     // the encoder's size, or 0 to keep the graph's
    unsigned SwsFlags = 0;         // for the scaler
    std::string PixelFormats;      // "a|b|...": what the encoder takes; empty for any
    bool KeepPixelFormat = false;  // no conversion anywhere in the graph
    std::string ScaleName, FormatName;

    // Adds the sink and the filters before it to Graph after Last/LastPad.
    int Build(AVFilterGraph* Graph, AVFilterContext** Sink, AVFilterContext* Last, unsigned LastPad) const;
};

struct TPictureGraphRecipe {
    std::string Filters;          // the graph's own filters, as the options gave them
    std::string ScaleOptions;     // the graph's scale_sws_opts
    std::string ResampleOptions;  // the graph's aresample_swr_opts
    TPictureSourceRecipe Source;
    TPictureSinkRecipe Sink;

    // Builds and configures the graph for In into Out (emptied first); an AVERROR on failure.
    int Build(const TPictureInput& In, TPictureGraph& Out) const;
};

}  // namespace corvane
