// Filter graphs: decoded frames enter at buffer sources, filtered frames leave
// at buffer sinks; the filters that options call for are inserted between the
// graph's own ends and those, each under a name that says what it is for.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "transcoder/FFmpegOpt.h"

namespace corvane {
namespace {

// printf for texts handed to the libraries.
template <class... Ts>
std::string CFormat(const char* Fmt, Ts... Args) {
    // Holds 511 characters and the end mark; a longer text is cut there. The arguments go through
    // C varargs, so strings must come in as char pointers. Texts of open length are joined as
    // std::string outside this call.
    char Text[512];
    std::snprintf(Text, sizeof Text, Fmt, Args...);
    return Text;
}

// Creates and initialises the filter in one step, which suits filters whose options all fit in
// Args. The sinks take another way, since their list options have to be set between allocation and
// initialisation. The graph owns the filter, so no caller frees it.
int CreateFilter(AVFilterContext** Result, const char* FilterName, const std::string& InstanceName,
                 const std::string& Args, AVFilterGraph* Graph) {
    // The lookup gives null when the libraries were built without this filter; the caller then
    // gets an error code like that of any other failed step.
    const AVFilter* Filter = av::avfilter_get_by_name(FilterName);
    if (!Filter) return AVERROR_FILTER_NOT_FOUND;
    return av::avfilter_graph_create_filter(Result, Filter, InstanceName.c_str(),
                                            Args.empty() ? nullptr : Args.c_str(), nullptr, Graph);
}

// Appends a filter after Last (output pad LastPad) and makes it the new end of the chain.
int ChainFilter(AVFilterContext*& Last, unsigned& LastPad, const char* FilterName,
                const std::string& InstanceName, const std::string& Args, AVFilterGraph* Graph) {
    // Last and LastPad change only once the filter is both created and linked. After a failure
    // they still name the old end, and a filter that was created but not linked goes away with the
    // graph.
    AVFilterContext* Filter = nullptr;
    int Ret = CreateFilter(&Filter, FilterName, InstanceName, Args, Graph);
    if (Ret >= 0) Ret = av::avfilter_link(Last, LastPad, Filter, 0);
    if (Ret < 0) return Ret;
    Last = Filter;
    LastPad = 0;
    return 0;
}

// Input says which side of the filter the open pad is on. It has to match the list InOut comes
// from, because pad_idx counts within one side only.
AVMediaType PadType(const AVFilterInOut* InOut, bool Input) {
    const AVFilterContext* F = InOut->filter_ctx;
    return av::avfilter_pad_get_type(Input ? F->input_pads : F->output_pads, InOut->pad_idx);
}

// The filter instance's name, with the pad's name when the filter has several pads on that side.
std::string PadName(const AVFilterInOut* InOut, bool Input) {
    const AVFilterContext* F = InOut->filter_ctx;
    std::string Name = F->name ? F->name : "";
    if ((Input ? F->nb_inputs : F->nb_outputs) > 1)
        Name += std::string(":") +
                av::avfilter_pad_get_name(Input ? F->input_pads : F->output_pads, InOut->pad_idx);
    return Name;
}

// Starts as an empty text, so there is a valid string to return even if nothing is written to it.
std::string LayoutText(const AVChannelLayout& Layout) {
    char Text[128] = "";
    av::av_channel_layout_describe(&Layout, Text, sizeof Text);
    return Text;
}

// An empty list gives an empty text, which the callers read as "no restriction". The separator is
// put before an item only when there is text already: {"a", "b"} becomes "a|b".
std::string Join(const std::vector<std::string>& Items, const char* Separator) {
    std::string Text;
    for (const std::string& Item : Items) Text += (Text.empty() ? "" : Separator) + Item;
    return Text;
}

// The result has at least one item: an empty text gives one empty string, which is why callers
// with a possibly empty text test for it. In "a|b" the separator is found at 1, giving "a"; Start
// moves to 2 and the rest, "b", is added after the loop.
std::vector<std::string> Split(const std::string& Text, char Separator) {
    std::vector<std::string> Items;
    size_t Start = 0;
    for (size_t End; (End = Text.find(Separator, Start)) != std::string::npos; Start = End + 1)
        Items.push_back(Text.substr(Start, End - Start));
    Items.push_back(Text.substr(Start));
    return Items;
}

// Restricts a sink to the given values of one of its list options (what the
// libraries' av_opt_set_int_list does: the list is set as binary data).
int SetSinkList(AVFilterContext* Sink, const char* Option, const std::vector<int>& Values) {
    // The size is in bytes, so three values of a four-byte int make 12. The option belongs to the
    // filter's private data, which is reached only with the search through children. Call this
    // before the sink is initialised.
    return av::av_opt_set_bin(Sink, Option, reinterpret_cast<const uint8_t*>(Values.data()),
                              static_cast<int>(Values.size() * sizeof(int)), AV_OPT_SEARCH_CHILDREN);
}

}  // namespace

// ---- Format choice ----

AVPixelFormat ChoosePixelFormat(AVCodecContext* Enc, const AVCodec* Codec, AVPixelFormat Requested) {
    // An encoder that lists no formats sets no limit, so the request stands as it is, even when it
    // is AV_PIX_FMT_NONE.
    if (!Codec || !Codec->pix_fmts) return Requested;
    const AVPixelFormat* List = Codec->pix_fmts;
    // With compliance set below normal, the two JPEG encoders are matched against these fixed
    // lists instead of their own. Both lists end with AV_PIX_FMT_NONE, which the loop below needs
    // in order to stop.
    if (Enc->strict_std_compliance < FF_COMPLIANCE_NORMAL) {
        static const AVPixelFormat MJpeg[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV420P,
                                              AV_PIX_FMT_YUV422P, AV_PIX_FMT_NONE};
        static const AVPixelFormat LJpeg[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                              AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,
                                              AV_PIX_FMT_BGRA,     AV_PIX_FMT_NONE};
        if (Codec->id == AV_CODEC_ID_MJPEG) List = MJpeg;
        if (Codec->id == AV_CODEC_ID_LJPEG) List = LJpeg;
    }
    const AVPixFmtDescriptor* Desc = av::av_pix_fmt_desc_get(Requested);
    // An even number of components is taken as a sign of alpha: 2 is grey with alpha, 4 is RGB or
    // YUV with alpha, while 1 and 3 have none. This makes the search count a lost alpha channel as
    // a loss.
    const int HasAlpha = Desc ? Desc->nb_components % 2 == 0 : 0;
    AVPixelFormat Best = AV_PIX_FMT_NONE;
    const AVPixelFormat* P = List;
    // Best is carried through the list, each step keeping the better of it and the next format for
    // this source. An exact match ends the loop early, so afterwards P tells the two cases apart:
    // it stands on the match or on the end mark.
    for (; *P != AV_PIX_FMT_NONE; ++P) {
        Best = av::av_find_best_pix_fmt_of_2(Best, *P, Requested, HasAlpha, nullptr);
        if (*P == Requested) break;
    }
    if (*P != AV_PIX_FMT_NONE) return Requested;
    // With nothing requested there is nothing to complain about, and a null format name would end
    // up in the message.
    if (Requested != AV_PIX_FMT_NONE)
        av::av_log(nullptr, AV_LOG_WARNING,
                   "Incompatible pixel format \"%s\" for codec \"%s\", auto-selecting format \"%s\"\n",
                   av::av_get_pix_fmt_name(Requested), Codec->name, av::av_get_pix_fmt_name(Best));
    return Best;
}

// Settles the format in the encoder context itself. A format the encoder lists stays; any other,
// an unset one included, gives way to the first of the list. An encoder without a list leaves the
// setting alone.
void ChooseSampleFormat(AVCodecContext* Enc, const AVCodec* Codec) {
    if (!Codec || !Codec->sample_fmts) return;
    for (const AVSampleFormat* P = Codec->sample_fmts; *P != AV_SAMPLE_FMT_NONE; ++P)
        if (*P == Enc->sample_fmt) return;
    // Compares the enum values, which for the packed integer formats grow with the sample size:
    // going from S32 (2) to S16 (1) gives the message, going from S16 to S32 does not.
    if ((Codec->capabilities & AV_CODEC_CAP_LOSSLESS) && Codec->sample_fmts[0] < Enc->sample_fmt)
        av::av_log(nullptr, AV_LOG_ERROR, "Conversion will not be lossless.\n");
    if (Enc->sample_fmt != AV_SAMPLE_FMT_NONE)
        av::av_log(nullptr, AV_LOG_WARNING,
                   "Incompatible sample format \"%s\" for codec \"%s\", auto-selecting format \"%s\"\n",
                   av::av_get_sample_fmt_name(Enc->sample_fmt), Codec->name,
                   av::av_get_sample_fmt_name(Codec->sample_fmts[0]));
    Enc->sample_fmt = Codec->sample_fmts[0];
}

// Lists of formats use "|" between their items, as the format filters read them.
std::string TCustomFFmpegOpt::PixelFormatsText(TOutputStream& Ost, AVFilterGraph* Graph) {
    // Gives one name when the format is settled, the encoder's whole list when it is open, and an
    // empty text when there is no restriction at all.
    AVCodecContext* Enc = Ost.CodecContext.get();
    if (Ost.KeepPixFmt) {
        // Without automatic conversion a format mismatch makes the graph's configuration fail
        // instead of bringing in a scaler unasked. Graph may be null: PictureSinkRecipe passes
        // none and hands the flag on in its recipe, where Build applies it.
        if (Graph) av::avfilter_graph_set_auto_convert(Graph, AVFILTER_AUTO_CONVERT_NONE);
        return Enc->pix_fmt == AV_PIX_FMT_NONE ? "" : av::av_get_pix_fmt_name(Enc->pix_fmt);
    }
    if (Enc->pix_fmt != AV_PIX_FMT_NONE)
        return av::av_get_pix_fmt_name(ChoosePixelFormat(Enc, Ost.Encoder, Enc->pix_fmt));
    std::vector<std::string> Names;
    if (Ost.Encoder && Ost.Encoder->pix_fmts)
        for (const AVPixelFormat* P = Ost.Encoder->pix_fmts; *P != AV_PIX_FMT_NONE; ++P)
            Names.push_back(av::av_get_pix_fmt_name(*P));
    return Join(Names, "|");
}

std::string TCustomFFmpegOpt::SampleFormatsText(const TOutputStream& Ost) const {
    const AVCodecContext* Enc = Ost.CodecContext.get();
    // A format already set on the encoder is the only one offered; the encoder's own list counts
    // only while it is unset. With neither, the text is empty and the sink stays unrestricted.
    if (Enc->sample_fmt != AV_SAMPLE_FMT_NONE) return av::av_get_sample_fmt_name(Enc->sample_fmt);
    std::vector<std::string> Names;
    if (Ost.Encoder && Ost.Encoder->sample_fmts)
        for (const AVSampleFormat* P = Ost.Encoder->sample_fmts; *P != AV_SAMPLE_FMT_NONE; ++P)
            Names.push_back(av::av_get_sample_fmt_name(*P));
    return Join(Names, "|");
}

std::string TCustomFFmpegOpt::SampleRatesText(const TOutputStream& Ost) const {
    const AVCodecContext* Enc = Ost.CodecContext.get();
    // Zero means that no rate is set; zero also ends the encoder's list of rates.
    if (Enc->sample_rate) return std::to_string(Enc->sample_rate);
    std::vector<std::string> Rates;
    if (Ost.Encoder && Ost.Encoder->supported_samplerates)
        for (const int* P = Ost.Encoder->supported_samplerates; *P; ++P) Rates.push_back(std::to_string(*P));
    return Join(Rates, "|");
}

std::string TCustomFFmpegOpt::ChannelLayoutsText(const TOutputStream& Ost) const {
    const AVCodecContext* Enc = Ost.CodecContext.get();
    // A layout of unspecified order has a channel count but no speaker positions, so it doesn't
    // count as a choice here. ConfigureOutputFilter replaces such a layout by the default one for
    // its count before it asks for this text.
    if (Enc->ch_layout.nb_channels > 0 && Enc->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        return LayoutText(Enc->ch_layout);
    std::vector<std::string> Layouts;
    if (Ost.Encoder && Ost.Encoder->ch_layouts)
        for (const AVChannelLayout* L = Ost.Encoder->ch_layouts; L->nb_channels; ++L)
            Layouts.push_back(LayoutText(*L));
    return Join(Layouts, "|");
}

// ---- Graphs ----

TFilterGraph& TCustomFFmpegOpt::InitSimpleFilterGraph(TInputStream& Ist, TOutputStream& Ost) {
    // GraphDesc is not set here, and by its absence ConfigureFilterGraph later knows the graph as
    // a simple one, whose filters come from the output stream's own text.
    std::unique_ptr<TFilterGraph> Graph = NewRecord<TFilterGraph>();
    std::unique_ptr<TOutputFilter> Output = NewRecord<TOutputFilter>();
    std::unique_ptr<TInputFilter> Input = NewRecord<TInputFilter>();
    // Taken before the graph is appended, so the index equals its position in FilterGraphs.
    Graph->Index = FilterGraphs.Count();
    Output->Ost = &Ost;
    Output->Graph = Graph.get();
    // The streams keep plain pointers while the graph's lists own the records. Each pointer has to
    // be taken before the record is moved into its list; it stays valid afterwards because the
    // record itself doesn't move.
    Ost.Filter = Output.get();
    Graph->Outputs.Append(std::move(Output));
    Input->Ist = &Ist;
    Input->Graph = Graph.get();
    Ist.Filters.Append(Input.get());
    Graph->Inputs.Append(std::move(Input));
    FilterGraphs.Append(std::move(Graph));
    return *FilterGraphs.Last();
}

bool TCustomFFmpegOpt::IstInFilterGraph(const TFilterGraph& Graph, const TInputStream& Ist) const {
    // Compares addresses: the question is whether this very stream feeds the graph, not one like
    // it.
    for (const auto& Input : Graph.Inputs)
        if (Input->Ist == &Ist) return true;
    return false;
}

int TCustomFFmpegOpt::ConfigureComplexFilterGraphs() {
    // Simple graphs and graphs built earlier are passed over. For the others this first build
    // creates the input records and leaves the outputs waiting, so it has to come before output
    // files take those outputs. The first failure ends the loop.
    for (auto& Graph : FilterGraphs)
        if (Graph->GraphDesc && !Graph->Graph)
            if (const int Ret = ConfigureFilterGraph(*Graph); Ret < 0) return Ret;
    return 0;
}

void TCustomFFmpegOpt::InitInputFilter(TFilterGraph& Graph, AVFilterInOut* In) {
    // Finds the input stream for one open input pad of a complex graph and records the pair.
    // ConfigureFilterGraph calls this for the open pads in their order, and later matches records
    // to pads by position alone, so exactly one record must be appended per pad.
    const AVMediaType Type = PadType(In, true);
    if (Type != AVMEDIA_TYPE_VIDEO && Type != AVMEDIA_TYPE_AUDIO)
        FatalError("Only video and audio filters supported currently.");
    const std::string Desc = Graph.GraphDesc.value_or("");
    TInputStream* Ist = nullptr;
    if (In->name) {
        // "[file:specifier]": the first stream of that input that fits the pad.
        char* Rest = nullptr;
        // For the label "1:v:0" File is 1 and Rest points to ":v:0"; the colon is then skipped and
        // "v:0" is left as the specifier. A label without leading digits reads as file 0 with the
        // whole label as its specifier.
        const long File = std::strtol(In->name, &Rest, 0);
        if (File < 0 || File >= InputFiles.Count())
            FatalErrorFmt("Invalid file index %d in filtergraph description %s.", static_cast<int>(File),
                          Desc);
        if (*Rest == ':') ++Rest;
        const TInputFile& Input = *InputFiles[File];
        AVFormatContext* Ctx = Input.Ctx.get();
        for (unsigned I = 0; I < Ctx->nb_streams && !Ist; ++I) {
            AVStream* St = Ctx->streams[I];
            const AVMediaType StType = St->codecpar->codec_type;
            // A video pad also takes a subtitle stream, since ConfigureInputFilter can feed it
            // with a canvas the subtitles are drawn on.
            if (StType != Type && !(Type == AVMEDIA_TYPE_VIDEO && StType == AVMEDIA_TYPE_SUBTITLE)) continue;
            // InputStreams runs on across all input files: for a file whose first stream is at 3,
            // its stream 1 is found at 4.
            if (CheckStreamSpecifier(Ctx, St, Rest) == 1)
                Ist = InputStreams[Input.FirstStreamIndex + static_cast<int32_t>(I)].get();
        }
        if (!Ist)
            FatalErrorFmt("Stream specifier \"%s\" in filtergraph description %s matches no streams.", Rest,
                          Desc);
    } else {
        // The first stream of the pad's type that no output uses yet.
        for (auto& Candidate : InputStreams)
            if (Candidate->Stream->codecpar->codec_type == Type && Candidate->Discard) {
                // The stream's Discard is cleared below, so the next unlabeled pad of this type
                // passes it over and takes the following one.
                Ist = Candidate.get();
                break;
            }
        // From here on Ist is used without a further test, so the fatal errors above must not
        // return.
        if (!Ist)
            FatalErrorFmt("Cannot find a matching stream for unlabeled input pad %d on filter %s",
                          In->pad_idx, In->filter_ctx->name);
    }
    // Marks the stream as used on both levels, in this program's record and in the demuxer, which
    // could otherwise drop its packets.
    Ist->Discard = 0;
    Ist->Stream->discard = AVDISCARD_NONE;
    // Counts the users of the decoder instead of setting a flag, as several pads and outputs may
    // need the same stream.
    ++Ist->DecodingNeeded;
    std::unique_ptr<TInputFilter> Filter = NewRecord<TInputFilter>();
    Filter->Ist = Ist;
    Filter->Graph = &Graph;
    // The stream gets its plain pointer before the record moves to the graph, which owns it.
    Ist->Filters.Append(Filter.get());
    Graph.Inputs.Append(std::move(Filter));
}

namespace {

std::string ScaleOptionsText(const TOutputStream& Ost) {
    return CFormat("flags=0x%X", static_cast<unsigned>(Ost.SwsFlags));
}

// Writes only the settings that differ from the values tested here. Each part ends with a colon
// and the last colon is removed: dither method 1 with the other two unchanged gives
// "dither_method=1". With nothing changed the text is empty.
std::string ResampleOptionsText(const TOutputStream& Ost) {
    std::string Swr;
    if (Ost.SwrFilterType != SWR_FILTER_TYPE_KAISER)
        Swr += CFormat("filter_type=%d:", static_cast<int>(Ost.SwrFilterType));
    if (Ost.SwrDitherMethod != 0) Swr += CFormat("dither_method=%d:", static_cast<int>(Ost.SwrDitherMethod));
    if (Ost.SwrDitherScale != 1) Swr += CFormat("dither_scale=%f:", Ost.SwrDitherScale);
    if (!Swr.empty()) Swr.pop_back();
    return Swr;
}

}  // namespace

int TCustomFFmpegOpt::ConfigureFilterGraph(TFilterGraph& Graph) {
    // Has to be read before the reset below, which makes the pointer non-null. A first build of a
    // complex graph creates its input and output records; a rebuild keeps the records and only
    // connects them to the new filters.
    const bool New = !Graph.Graph;
    const bool Simple = !Graph.GraphDesc;
    const std::string Desc = Simple ? Graph.Outputs[0]->Ost->AvFilter : *Graph.GraphDesc;

    // Frees the graph of an earlier build along with its filters. The filter pointers kept in the
    // input and output records are stale from here until the two Configure methods set them again.
    Graph.Graph.reset(av::avfilter_graph_alloc());
    AVFilterGraph* G = Graph.Graph.get();
    if (!G) return AVERROR(ENOMEM);
    if (Simple) {
        const TOutputStream& Ost = *Graph.Outputs[0]->Ost;
        // Both options must be on the graph before the text is parsed and the graph configured,
        // because scalers and resamplers take their defaults from it at those points.
        av::av_opt_set(G, "scale_sws_opts", ScaleOptionsText(Ost).c_str(), 0);
        av::av_opt_set(G, "aresample_swr_opts", ResampleOptionsText(Ost).c_str(), 0);
    }

    AVFilterInOut *InList = nullptr, *OutList = nullptr;
    int Ret = av::avfilter_graph_parse2(G, Desc.c_str(), &InList, &OutList);
    // These own the lists of open pads, so each early return below frees them. InList and OutList
    // stay as plain pointers for walking the lists and are valid only until the owners are reset.
    TFilterInOutPtr Inputs(InList), Outputs(OutList);
    if (Ret < 0) return Ret;
    // A simple graph joins one decoder to one encoder, so just one open pad on each side will do.
    // A text such as "split" leaves two outputs open and is refused here.
    if (Simple && (!InList || InList->next || !OutList || OutList->next)) {
        av::av_log(nullptr, AV_LOG_ERROR,
                   "Simple filtergraph \"%s\" does not have exactly one input and output.\n", Desc.c_str());
        return AVERROR(EINVAL);
    }

    // All records are made before the first input is configured. DrawSubtitlesOver appends further
    // records during the next loop, and they must come after those of the pads, or the positions
    // would no longer match.
    if (!Simple && New)
        for (AVFilterInOut* In = InList; In; In = In->next) InitInputFilter(Graph, In);
    int32_t I = 0;
    for (AVFilterInOut* In = InList; In; In = In->next, ++I) {
        // The list may be longer than the number of open pads, since canvases for drawn subtitles
        // stand at its end; it must not be shorter.
        if (I >= Graph.Inputs.Count()) return AVERROR(EINVAL);
        if ((Ret = ConfigureInputFilter(Graph, *Graph.Inputs[I], In)) < 0) return Ret;
    }
    Inputs.reset();

    if (!Simple && New) {
        // The outputs wait, unconnected, until an output file binds them to streams.
        TFilterInOutPtr Rest(Outputs.release());
        // Takes the list apart node by node. Each node is cut from its successor before a record
        // gets it, so that freeing one record's OutTmp leaves the other nodes alone.
        while (Rest) {
            TFilterInOutPtr Current(Rest.release());
            Rest.reset(Current->next);
            Current->next = nullptr;
            std::unique_ptr<TOutputFilter> Filter = NewRecord<TOutputFilter>();
            Filter->Graph = &Graph;
            Filter->OutTmp = std::move(Current);
            Graph.Outputs.Append(std::move(Filter));
        }
        // The graph is left unconfigured, as its outputs lead nowhere yet. The next call finds
        // Graph set, builds everything anew and goes on to connect the outputs, so by then each
        // record needs its Ost.
        return 0;
    }
    I = 0;
    for (AVFilterInOut* Out = OutList; Out; Out = Out->next, ++I) {
        if (I >= Graph.Outputs.Count()) return AVERROR(EINVAL);
        if ((Ret = ConfigureOutputFilter(Graph, *Graph.Outputs[I], Out)) < 0) return Ret;
    }
    Outputs.reset();
    // Only now are all pads linked, which the configuration checks before it settles the formats
    // on each link.
    return av::avfilter_graph_config(G, nullptr);
}

// ---- Inputs ----

namespace {

// The picture subtitles are drawn on for a video graph: the stream's own size,
// else the largest video of its input, else at least 720x576.
int PrepareSubtitleCanvas(TCustomFFmpegOpt& Task, TInputStream& Ist) {
    // Leaves the canvas size and format in the stream's Resample fields, where
    // ConfigureInputFilter and PictureInputOf read them. It must therefore run before the source
    // is built.
    AVCodecContext* Dec = Ist.CodecContext.get();
    int W = Dec->width, H = Dec->height;
    if (!W || !H) {
        for (const auto& Other : Task.InputStreams) {
            const TStreamFacts& Par = Other->Demuxed;
            if (Other->FileIndex != Ist.FileIndex || Par.Type != AVMEDIA_TYPE_VIDEO) continue;
            // Width and height grow separately: videos of 1920x800 and 1280x960 in the same input
            // give a canvas of 1920x960, which holds both.
            W = std::max(W, Par.Width);
            H = std::max(H, Par.Height);
        }
        if (!W || !H) {
            // A side that is known and larger is kept: 1280x0 becomes 1280x576, while 0x0 becomes
            // 720x576.
            W = std::max(W, 720);
            H = std::max(H, 576);
            av::av_log(nullptr, AV_LOG_INFO, "sub2video: using %dx%d canvas\n", W, H);
        }
    }
    Ist.Sub2Video.Width = Ist.ResampleWidth = Dec->width = W;
    Ist.Sub2Video.Height = Ist.ResampleHeight = Dec->height = H;
    Ist.ResamplePixFmt = Dec->pix_fmt = AV_PIX_FMT_BGRA;
    TFramePtr Canvas(av::av_frame_alloc());
    if (!Canvas) return AVERROR(ENOMEM);
    Canvas->format = AV_PIX_FMT_BGRA;
    Canvas->width = W;
    Canvas->height = H;
    if (av::av_frame_get_buffer(Canvas.get(), 32) < 0) return AVERROR(ENOMEM);
    // BGRA is packed, so plane 0 is the whole picture. All bytes zero means alpha 0, a fully
    // transparent canvas. The line size is used rather than the width because rows may carry
    // padding.
    std::memset(Canvas->data[0], 0, static_cast<size_t>(Canvas->linesize[0]) * H);
    Ist.Sub2Video.Frame = std::move(Canvas);
    Ist.Sub2Video.YuvaStale = true;
    return 0;
}

}  // namespace

std::string TCustomFFmpegOpt::InputTrim(const TInputStream& Ist) const {
    // Gives the options shared by "trim" and "atrim"; an empty text means that no such filter is
    // inserted. With a start time and a limit of 2500000 the result is "start=0:end=2.500000", as
    // the limit is in units of AV_TIME_BASE, a million to the second. INT64_MAX stands for no
    // limit.
    const TInputFile& File = *InputFiles[Ist.FileIndex];
    std::string Args;
    // Reading began at the key frame before the requested start: what comes
    // before the start is decoded, but cut off before it reaches the outputs.
    if (!CopyTs && File.StartTime != 0) Args = "start=0";
    // The input's duration limit ends it at the frame. The join moves the
    // timeline of a later input only when it starts: that one ends with its
    // last packet before the limit instead.
    if (File.EndTime != INT64_MAX && !(Joined && Ist.FileIndex > 0))
        Args += (Args.empty() ? "" : ":") + CFormat("end=%.6f", double(File.EndTime) / AV_TIME_BASE);
    return Args;
}

int TCustomFFmpegOpt::ConfigureInputFilter(TFilterGraph& Graph, TInputFilter& Filter, AVFilterInOut* In) {
    // Builds the chain from a new source to the open pad: the source first, then the filters that
    // options call for, then the link. DrawSubtitlesOver calls this again for its canvas; that
    // goes no deeper, because only a video stream gets subtitles drawn over it.
    Filter.Name = PadName(In, true);
    TInputStream& Ist = *Filter.Ist;
    // A graph is also rebuilt while the input's reader runs: the stream as it
    // was at its latest packet, not as the reader may be changing it.
    const TStreamFacts& St = Ist.Demuxed;
    const int Index = Ist.Stream->index;
    AVCodecContext* Dec = Ist.CodecContext.get();
    AVFilterGraph* G = Graph.Graph.get();
    const std::string SourceName =
        Format("graph %d input from stream %d:%d", Graph.Index, Ist.FileIndex, Index);
    auto InputName = [&](const char* What) {
        return Format("graph %d %s for input stream %d:%d", Graph.Index, What, Ist.FileIndex, Index);
    };
    AVFilterContext* Last = nullptr;
    unsigned LastPad = 0;
    int Ret;

    switch (PadType(In, true)) {
        case AVMEDIA_TYPE_VIDEO: {
            // A subtitle stream feeding a video pad has no pictures of its own. The canvas comes
            // first because the lines below read the size and format it sets.
            if (St.Type == AVMEDIA_TYPE_SUBTITLE)
                if ((Ret = PrepareSubtitleCanvas(*this, Ist)) < 0) return Ret;
            // The canvas of subtitles drawn over pictures comes as YUVA (Sub2VideoPush).
            const int PixFmt = Filter.Pictures ? int(AV_PIX_FMT_YUVA420P) : Ist.ResamplePixFmt;
            if ((Ret = PictureSourceRecipe(Graph, Ist)
                           .Build(PictureInputOf(Ist, PixFmt), G, &Filter.Filter, Last, LastPad)) < 0)
                return Ret;
            // The subtitles join after the source's own deinterlacing and cutting, so the overlay
            // sees the pictures as the rest of the graph will. The canvas gets the same cut
            // through its own source.
            if (St.Type == AVMEDIA_TYPE_VIDEO && Ist.DrawnSubtitles &&
                (Ret = DrawSubtitlesOver(Graph, Filter, Last, LastPad)) < 0)
                return Ret;
            break;
        }
        case AVMEDIA_TYPE_AUDIO: {
            // A decoder on a stage of its own: the sound as the run knows it.
            const bool Own = Ist.Sound.Known;
            const int SampleRate = Own ? Ist.Sound.SampleRate : Dec->sample_rate;
            const AVSampleFormat SampleFormat = Own ? Ist.Sound.SampleFormat : Dec->sample_fmt;
            const AVChannelLayout& Channels = Own ? Ist.Sound.Layout : Dec->ch_layout;
            // One tick per sample: at 48000 Hz the time base is 1/48000, so timestamps count
            // samples exactly.
            std::string Args = CFormat("time_base=%d/%d:sample_rate=%d:sample_fmt=%s", 1, SampleRate,
                                       SampleRate, av::av_get_sample_fmt_name(SampleFormat));
            // Without a known order only the number of channels can be given; otherwise the layout
            // is passed by its description.
            Args += Channels.order == AV_CHANNEL_ORDER_UNSPEC ? CFormat(":channels=%d", Channels.nb_channels)
                                                              : ":channel_layout=" + LayoutText(Channels);
            if ((Ret = CreateFilter(&Filter.Filter, "abuffer", SourceName, Args, G)) < 0) return Ret;
            Last = Filter.Filter;
            // A source that already has the wanted number of channels gets no extra resampler.
            // Otherwise the default layout for the count is the target: 2 gives "ochl=stereo".
            if (Ist.DownmixChannels > 0 && Ist.DownmixChannels != Channels.nb_channels) {
                AVChannelLayout Layout{};
                av::av_channel_layout_default(&Layout, Ist.DownmixChannels);
                const std::string Mix = "ochl=" + LayoutText(Layout);
                if ((Ret = ChainFilter(Last, LastPad, "aresample", InputName("downmix"), Mix, G)) < 0)
                    return Ret;
            }
            // 256 stands for unchanged volume, so 128 becomes the factor 0.500000 and 512 becomes
            // 2.000000.
            if (AudioVolume != 256) {
                av::av_log(nullptr, AV_LOG_WARNING,
                           "-vol has been deprecated. Use the volume audio filter instead.\n");
                const std::string Volume = CFormat("%f", AudioVolume / 256.0);
                FFLogger()->LogFmt(this, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.", "-vol",
                                   "volume", Volume);
                if ((Ret = ChainFilter(Last, LastPad, "volume", InputName("volume"), Volume, G)) < 0)
                    return Ret;
            }
            if (AudioSyncMethod > 0) {
                std::string Resample = CFormat("async=%d", AudioSyncMethod);
                // The literal is a float on purpose: a float set to 0.1 is not equal to the double
                // 0.1, and the untouched default would then look like a changed one.
                if (AudioDriftThreshold != 0.1f)
                    Resample += CFormat(":min_hard_comp=%f", AudioDriftThreshold);
                FFLogger()->LogFmt(this, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.", "-async",
                                   "aresample", Resample);
                if ((Ret = ChainFilter(Last, LastPad, "aresample", InputName("aresample"), Resample, G)) < 0)
                    return Ret;
            }
            // The cut comes last in the chain, so it goes by the timestamps that leave the
            // resampler above.
            if (const std::string Trim = InputTrim(Ist);
                !Trim.empty() && (Ret = ChainFilter(Last, LastPad, "atrim", InputName("atrim"), Trim, G)) < 0)
                return Ret;
            break;
        }
        default:
            FatalError("Never occur");
    }
    return av::avfilter_link(Last, LastPad, In->filter_ctx, In->pad_idx);
}

int TCustomFFmpegOpt::DrawSubtitlesOver(TFilterGraph& Graph, TInputFilter& Video, AVFilterContext*& Last,
                                        unsigned& LastPad) {
    // Puts an overlay at the end of the video's chain, with the pictures on pad 0 and the subtitle
    // canvas on pad 1, and makes it the new end. The record of the canvas is created once; the
    // filters are created on each build.
    TInputStream& Ist = *Video.Ist;
    TInputStream& Subtitles = *Ist.DrawnSubtitles;
    if (!Video.Subtitles) {
        // The canvas is one more input of the graph, fed as the subtitles come;
        // a rebuilt graph keeps it.
        std::unique_ptr<TInputFilter> Input = NewRecord<TInputFilter>();
        Input->Ist = &Subtitles;
        Input->Graph = &Graph;
        // This link back to the pictures makes ConfigureInputFilter choose YUVA for the canvas's
        // source.
        Input->Pictures = &Video;
        Subtitles.Filters.Append(Input.get());
        Video.Subtitles = Input.get();
        // Goes to the end of the graph's inputs, behind the records that ConfigureFilterGraph
        // matches to open pads by position.
        Graph.Inputs.Append(std::move(Input));
        // Inside the test for a first build, so that rebuilding the graph doesn't count the
        // decoder's use again.
        Subtitles.Discard = 0;
        Subtitles.Stream->discard = AVDISCARD_NONE;
        ++Subtitles.DecodingNeeded;
        FFLogger()->LogFmt(this, llInfo,
                           "Subtitles of stream #%d:%d are drawn over the pictures of stream #%d:%d",
                           Subtitles.FileIndex, Subtitles.Stream->index, Ist.FileIndex, Ist.Stream->index);
    }
    // The graph ends with the first of its inputs to end: the pictures, whose
    // end also ends the canvas (SendEofToFilters); a canvas shown after the
    // last picture would otherwise show that picture again.
    AVFilterContext* Overlay = nullptr;
    int Ret = CreateFilter(
        &Overlay, "overlay",
        Format("graph %d subtitles over input stream %d:%d", Graph.Index, Ist.FileIndex, Ist.Stream->index),
        "shortest=1", Graph.Graph.get());
    if (Ret >= 0) Ret = av::avfilter_link(Last, LastPad, Overlay, 0);
    if (Ret < 0) return Ret;
    // A stand-alone pad description for the overlay's second input, so that the canvas can go
    // through the same method as the parsed pads. It lives on the stack and must not be given to
    // an owner that frees it.
    AVFilterInOut Pad{};
    Pad.filter_ctx = Overlay;
    Pad.pad_idx = 1;
    if ((Ret = ConfigureInputFilter(Graph, *Video.Subtitles, &Pad)) < 0) return Ret;
    // Set only after the canvas is connected; the caller links the graph's own input pad to the
    // overlay from here.
    Last = Overlay;
    LastPad = 0;
    return 0;
}

// ---- Outputs ----

int TCustomFFmpegOpt::ConfigureOutputFilter(TFilterGraph& Graph, TOutputFilter& Filter, AVFilterInOut* Out) {
    // Builds the way from an open output pad to a new sink. The record must be bound to an output
    // stream by now, as the encoder's settings decide which filters go in between.
    Filter.Name = PadName(Out, false);
    TOutputStream& Ost = *Filter.Ost;
    AVCodecContext* Enc = Ost.CodecContext.get();
    AVFilterGraph* G = Graph.Graph.get();
    auto OutputName = [&](const char* What) {
        return Format("%s output stream %d:%d", What, Ost.FileIndex, Ost.Index);
    };
    const std::string SinkName = Format("output stream %d:%d", Ost.FileIndex, Ost.Index);
    AVFilterContext* Last = Out->filter_ctx;
    unsigned LastPad = Out->pad_idx;
    int Ret;

    switch (PadType(Out, false)) {
        case AVMEDIA_TYPE_VIDEO:
            return PictureSinkRecipe(Ost).Build(G, &Filter.Filter, Last, LastPad);
        case AVMEDIA_TYPE_AUDIO: {
            // Only allocated here: the lists of accepted formats and rates have to be set before
            // avfilter_init_str below.
            AVFilterContext* Sink =
                av::avfilter_graph_alloc_filter(G, av::avfilter_get_by_name("abuffersink"), SinkName.c_str());
            if (!Sink) return AVERROR(ENOMEM);
            if (Ost.AudioChannelsMapped) {
                AVChannelLayout Layout{};
                av::av_channel_layout_default(&Layout, Ost.AudioChannelsMapped);
                std::string Pan = LayoutText(Layout);
                // For two channels with the map {1, 0} the text is "stereo|c0=c1|c1=c0", which
                // swaps them. An entry of -1 leaves that output channel without a source.
                for (int I = 0; I < Ost.AudioChannelsMapped; ++I)
                    if (Ost.AudioChannelsMap[I] != -1) Pan += CFormat("|c%d=c%d", I, Ost.AudioChannelsMap[I]);
                FFLogger()->LogFmt(this, llInfo, "%s is forwarded to lavfi similarly to -af %s=%s.",
                                   "-map_channel", "pan", Pan);
                if ((Ret = ChainFilter(Last, LastPad, "pan", "pan", Pan, G)) < 0) return Ret;
            }
            if (Enc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && Enc->ch_layout.nb_channels > 0) {
                // The count is saved first because the uninit clears it. This has to happen before
                // ChannelLayoutsText is asked, which ignores a layout of unspecified order and
                // would offer the encoder's whole list instead.
                const int Channels = Enc->ch_layout.nb_channels;
                av::av_channel_layout_uninit(&Enc->ch_layout);
                av::av_channel_layout_default(&Enc->ch_layout, Channels);
            }
            const std::string SampleFmts = SampleFormatsText(Ost);
            const std::string SampleRates = SampleRatesText(Ost);
            const std::string Layouts = ChannelLayoutsText(Ost);
            std::vector<int> Values;
            // The text goes to the aformat filter as it is, while the sink wants numbers, so the
            // names are split and looked up again. An empty text gives one empty item, which is
            // skipped, and the sink is then left unrestricted.
            for (const std::string& Name : Split(SampleFmts, '|'))
                if (!Name.empty()) Values.push_back(av::av_get_sample_fmt(Name.c_str()));
            if (!Values.empty() && (Ret = SetSinkList(Sink, "sample_fmts", Values)) < 0) return Ret;
            Values.clear();
            for (const std::string& Rate : Split(SampleRates, '|'))
                if (!Rate.empty()) Values.push_back(std::atoi(Rate.c_str()));
            if (!Values.empty() && (Ret = SetSinkList(Sink, "sample_rates", Values)) < 0) return Ret;
            // Lets the sink take any number of channels, also without a known layout; the
            // restriction to certain layouts is left to the aformat filter.
            av::av_opt_set_int(Sink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN);
            if ((Ret = av::avfilter_init_str(Sink, nullptr)) < 0) return Ret;
            Filter.Filter = Sink;
            // The aformat filter stands before the sink and narrows the formats there. With all
            // three texts empty it would have nothing to restrict and is left out.
            if (!SampleFmts.empty() || !SampleRates.empty() || !Layouts.empty()) {
                std::string Args;
                if (!SampleFmts.empty()) Args += "sample_fmts=" + SampleFmts + ":";
                if (!SampleRates.empty()) Args += "sample_rates=" + SampleRates + ":";
                if (!Layouts.empty()) Args += "channel_layouts=" + Layouts + ":";
                if (Args.size() > 255) Args.resize(255);
                if ((Ret = ChainFilter(Last, LastPad, "aformat", OutputName("audio format for"), Args, G)) <
                    0)
                    return Ret;
            }
            return av::avfilter_link(Last, LastPad, Sink, 0);
        }
        default:
            FatalError("Never occur");
    }
}

// ---- Picture graphs ----

TPictureInput TCustomFFmpegOpt::PictureInputOf(const TInputStream& Ist, int PixelFormat) const {
    // Gathers what a picture source must know about the stream at this moment. For subtitles the
    // size is that of the canvas, so PrepareSubtitleCanvas has to come first. The format is a
    // parameter because a canvas drawn over pictures differs from the stream's own.
    TPictureInput In;
    In.Width = Ist.ResampleWidth;
    In.Height = Ist.ResampleHeight;
    In.PixelFormat = PixelFormat;
    // A graph is also built while the input's reader runs: the stream as it
    // was at its latest packet, not as the reader may be changing it.
    In.Stream = Ist.Demuxed;
    // The decoder may be working on its own thread: what it said last.
    In.Decoded = DecoderFactsOf(Ist);
    return In;
}

TPictureSourceRecipe TCustomFFmpegOpt::PictureSourceRecipe(const TFilterGraph& Graph,
                                                           const TInputStream& Ist) const {
    const int Index = Ist.Stream->index;
    auto InputName = [&](const char* What) {
        return Format("graph %d %s for input stream %d:%d", Graph.Index, What, Ist.FileIndex, Index);
    };
    // The recipe holds settings and names but no filters, so Build can use it for any graph. An
    // empty DeinterlaceName or Trim, and a ForcedRate left with numerator 0, each mean that the
    // filter is not inserted.
    TPictureSourceRecipe Recipe;
    Recipe.Name = Format("graph %d input from stream %d:%d", Graph.Index, Ist.FileIndex, Index);
    if (Ist.FrameRate.num != 0) Recipe.ForcedRate = Ist.FrameRate;
    // A subtitle canvas is never deinterlaced, even when the option applies to the whole run.
    if (Ist.Demuxed.Type == AVMEDIA_TYPE_VIDEO && (DoDeinterlace || Ist.Deinterlace))
        Recipe.DeinterlaceName = InputName("yadif");
    Recipe.ForcedRateName = Format("force CFR for input from stream %d:%d", Ist.FileIndex, Index);
    Recipe.Trim = InputTrim(Ist);
    Recipe.TrimName = InputName("trim");
    return Recipe;
}

TPictureSinkRecipe TCustomFFmpegOpt::PictureSinkRecipe(TOutputStream& Ost) {
    const AVCodecContext* Enc = Ost.CodecContext.get();
    auto OutputName = [&](const char* What) {
        return Format("%s output stream %d:%d", What, Ost.FileIndex, Ost.Index);
    };
    TPictureSinkRecipe Recipe;
    Recipe.Name = Format("output stream %d:%d", Ost.FileIndex, Ost.Index);
    Recipe.Width = Enc->width;
    Recipe.Height = Enc->height;
    Recipe.SwsFlags = static_cast<unsigned>(Ost.SwsFlags);
    // There may be no graph yet, so none is passed; KeepPixelFormat on the next line carries the
    // wish to stop automatic conversion over to Build.
    Recipe.PixelFormats = PixelFormatsText(Ost, nullptr);
    Recipe.KeepPixelFormat = Ost.KeepPixFmt != 0;
    Recipe.ScaleName = OutputName("scaler for");
    Recipe.FormatName = OutputName("pixel format for");
    return Recipe;
}

// Made for a simple graph: it reads just the first input and the first output, both of which must
// be bound to streams. Together with a TPictureInput the result is all that Build needs, which
// then reads neither the streams nor the task.
TPictureGraphRecipe TCustomFFmpegOpt::PictureGraphRecipe(const TFilterGraph& Graph) {
    TOutputStream& Ost = *Graph.Outputs[0]->Ost;
    TPictureGraphRecipe Recipe;
    Recipe.Filters = Ost.AvFilter;
    Recipe.ScaleOptions = ScaleOptionsText(Ost);
    Recipe.ResampleOptions = ResampleOptionsText(Ost);
    Recipe.Source = PictureSourceRecipe(Graph, *Graph.Inputs[0]->Ist);
    Recipe.Sink = PictureSinkRecipe(Ost);
    return Recipe;
}

int TPictureSourceRecipe::Build(const TPictureInput& In, AVFilterGraph* G, AVFilterContext** Source,
                                AVFilterContext*& Last, unsigned& LastPad) const {
    const TStreamFacts& St = In.Stream;
    const TDecoderFacts& Decoded = In.Decoded;
    const bool Forced = ForcedRate.num != 0;
    // A forced rate makes its inverse the time base: 25/1 gives 1/25. The renumbering of the
    // frames further down depends on this.
    const AVRational TimeBase = Forced ? av_inv_q(ForcedRate) : St.TimeBase;
    AVRational Rate = Forced ? ForcedRate : St.FrameRate;
    if (!Forced && Decoded.TicksPerFrame > 1) {
        // Field-rate streams: the codec's frame rate, when the stream's is far above it.
        const AVRational CodecRate{Decoded.TimeBase.den, Decoded.TimeBase.num * Decoded.TicksPerFrame};
        AVRational Ratio{0, 1};
        // The ratio of the stream's rate to its average rate, multiplied in 64 bits and reduced to
        // fit an int. With rate 50/1 and average 25/1 it is 2/1.
        av::av_reduce(&Ratio.num, &Ratio.den, static_cast<int64_t>(Rate.num) * St.AverageFrameRate.den,
                      static_cast<int64_t>(Rate.den) * St.AverageFrameRate.num, INT32_MAX);
        // Both signs are needed: the rate is well above the codec's, and it also disagrees with
        // the average by more than a tenth. For 50 against 25, 0.7 * 50 = 35 exceeds 25 and the
        // ratio 2 is 1 away from 1, so the codec's rate is taken. A true 50 with an average of 50
        // keeps its rate.
        if (CodecRate.num > 0 && CodecRate.den > 0 && 0.7 * av_q2d(Rate) > av_q2d(CodecRate) &&
            std::fabs(1.0 - av_q2d(Ratio)) > 0.1)
            Rate = CodecRate;
    }
    // The stream's aspect ratio goes before the decoder's. A zero denominator is no valid
    // fraction, so it is replaced by 0/1, which stands for unknown.
    AVRational Aspect = St.SampleAspectRatio.num ? St.SampleAspectRatio : Decoded.SampleAspectRatio;
    if (!Aspect.den) Aspect = AVRational{0, 1};
    std::string Args = CFormat("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", In.Width,
                               In.Height, In.PixelFormat, TimeBase.num, TimeBase.den, Aspect.num, Aspect.den);
    // A rate with a zero on either side is left out, and the source then treats the rate as
    // unknown.
    if (Rate.num && Rate.den) Args += CFormat(":frame_rate=%d/%d", Rate.num, Rate.den);
    int Ret;
    if ((Ret = CreateFilter(Source, "buffer", Name, Args, G)) < 0) return Ret;
    Last = *Source;
    LastPad = 0;
    if (!DeinterlaceName.empty() && (Ret = ChainFilter(Last, LastPad, "yadif", DeinterlaceName, "", G)) < 0)
        return Ret;
    // The expression N replaces each timestamp by the frame's number. With no deinterlacer before
    // it, a forced rate of 25 puts frame 50 at tick 50 of 1/25, which is 2 seconds. The trim after
    // it therefore cuts by the new times, not by those of the input.
    if (Forced && (Ret = ChainFilter(Last, LastPad, "setpts", ForcedRateName, "N", G)) < 0) return Ret;
    if (!Trim.empty() && (Ret = ChainFilter(Last, LastPad, "trim", TrimName, Trim, G)) < 0) return Ret;
    return 0;
}

int TPictureSinkRecipe::Build(AVFilterGraph* G, AVFilterContext** Sink, AVFilterContext* Last,
                              unsigned LastPad) const {
    // Must be set before the graph is configured, which is when converters would be inserted. Last
    // and LastPad are copies here, so the caller's end of the chain is left as it was.
    if (KeepPixelFormat) av::avfilter_graph_set_auto_convert(G, AVFILTER_AUTO_CONVERT_NONE);
    AVFilterContext* End =
        av::avfilter_graph_alloc_filter(G, av::avfilter_get_by_name("buffersink"), Name.c_str());
    if (!End) return AVERROR(ENOMEM);
    int Ret;
    if (!PixelFormats.empty()) {
        std::vector<int> Formats;
        // The text is not empty here, so the split gives real names. The sink needs them as
        // numbers, and needs them before it is initialised.
        for (const std::string& Format : Split(PixelFormats, '|'))
            Formats.push_back(av::av_get_pix_fmt(Format.c_str()));
        if ((Ret = SetSinkList(End, "pix_fmts", Formats)) < 0) return Ret;
    }
    if ((Ret = av::avfilter_init_str(End, nullptr)) < 0) return Ret;
    *Sink = End;
    // No scaler goes in when the encoder has no size set. With just one side set the other is
    // passed as 0, which the scale filter reads as the input's size.
    if (Width || Height) {
        const std::string Args = CFormat("%d:%d:flags=0x%X", Width, Height, SwsFlags);
        if ((Ret = ChainFilter(Last, LastPad, "scale", ScaleName, Args, G)) < 0) return Ret;
    }
    // Comes after the scaler, so the conversion to an accepted format is settled on the picture in
    // its final size.
    if (!PixelFormats.empty() &&
        (Ret = ChainFilter(Last, LastPad, "format", FormatName, PixelFormats, G)) < 0)
        return Ret;
    return av::avfilter_link(Last, LastPad, End, 0);
}

int TPictureGraphRecipe::Build(const TPictureInput& In, TPictureGraph& Out) const {
    // Empties the result first, so that after a failure the caller holds no graph rather than the
    // previous one. The work is done in Built, which frees a half-built graph on each early
    // return.
    Out = TPictureGraph{};
    TPictureGraph Built;
    Built.Graph.reset(av::avfilter_graph_alloc());
    AVFilterGraph* G = Built.Graph.get();
    if (!G) return AVERROR(ENOMEM);
    // As in ConfigureFilterGraph, set before the parse so that the scalers and resamplers of this
    // graph take them.
    av::av_opt_set(G, "scale_sws_opts", ScaleOptions.c_str(), 0);
    av::av_opt_set(G, "aresample_swr_opts", ResampleOptions.c_str(), 0);
    AVFilterInOut *InList = nullptr, *OutList = nullptr;
    int Ret = av::avfilter_graph_parse2(G, Filters.c_str(), &InList, &OutList);
    TFilterInOutPtr Inputs(InList), Outputs(OutList);
    if (Ret < 0) return Ret;
    if (!InList || InList->next || !OutList || OutList->next) return AVERROR(EINVAL);
    AVFilterContext* Last = nullptr;
    unsigned LastPad = 0;
    // Source.Build leaves Last at the end of the source's own filters; that end is then joined to
    // the one open input of the parsed text.
    if ((Ret = Source.Build(In, G, &Built.Source, Last, LastPad)) < 0 ||
        (Ret = av::avfilter_link(Last, LastPad, InList->filter_ctx, InList->pad_idx)) < 0)
        return Ret;
    Inputs.reset();
    if ((Ret = Sink.Build(G, &Built.Sink, OutList->filter_ctx, OutList->pad_idx)) < 0) return Ret;
    Outputs.reset();
    if ((Ret = av::avfilter_graph_config(G, nullptr)) < 0) return Ret;
    // Reached only when everything is linked and configured. Source and Sink point to filters
    // owned by the graph, so they stay valid when the graph moves with them.
    Out = std::move(Built);
    return 0;
}

}  // namespace corvane
