/*
 * Cuts a filter text in FFmpeg syntax at the kit's own filters, leaving pieces that hold library
 * filters alone. SplitFilterText has the text broken into elements with byte ranges, then puts
 * "null" in place of each kit filter so that the library can parse the result and reveal the
 * links. Those links form a graph whose node numbers, element index plus two, carry through the
 * later steps: checking each kit filter's place, ordering the kit filters and assigning the rest
 * to pieces. A text without kit filters passes through unchanged.
 */
#include "player/FilterText.h"

#include <corvane/Format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "base/AVUtilStubs.h"
#include "base/LibAVHolders.h"
#include "player/NativeFilter.h"

namespace corvane {
namespace {

constexpr const char* WhiteSpace = " \n\t\r";

class TTextReader {
  public:
    // Keeps pointers into Text rather than a copy, so Text must outlive the reader and stay
    // unmodified.
    explicit TTextReader(const std::string& Text) : FStart(Text.c_str()), FPos(FStart) {}

    bool Read(std::vector<TFilterElement>& Elements) {
        for (;;) {
            SkipSpace();
            TFilterElement E;
            if (!Labels(E.Inputs)) return false;
            // The tokenizer skips leading blanks itself, so they are added here to make Begin
            // point at the name's first character. Begin and End leave out the labels on both
            // sides.
            E.Begin = Offset() + std::strspn(FPos, WhiteSpace);
            std::optional<std::string> Name = Token("=,;[");
            if (!Name || Name->empty()) return false;
            E.Name = *Name;
            if (*FPos == '=') {
                ++FPos;
                // Quoted or escaped terminators do not end the token, so the comma in
                // crop='min(a,b)' stays within the arguments.
                std::optional<std::string> Args = Token("[],;");
                if (!Args) return false;
                E.Args = *Args;
            }
            E.End = Offset();
            if (!Labels(E.Outputs)) return false;
            SkipSpace();
            Elements.push_back(std::move(E));
            const char Next = *FPos;
            if (Next == '\0') return true;
            // After a separator another element must follow: a trailing comma leads to an empty
            // name in the next round, and the read fails.
            if (Next != ',' && Next != ';') return false;
            ++FPos;
        }
    }

  private:
    size_t Offset() const { return static_cast<size_t>(FPos - FStart); }
    void SkipSpace() { FPos += std::strspn(FPos, WhiteSpace); }

    // The library's own tokenizer: quotes, backslash escapes and trimming as it reads them.
    std::optional<std::string> Token(const char* Terminators) {
        // Leaves FPos on the terminator or the final zero, which the callers then test. The
        // returned string is a separate allocation that must go back through av_free.
        char* Raw = av::av_get_token(&FPos, Terminators);
        if (!Raw) return std::nullopt;
        std::string Result(Raw);
        av::av_free(Raw);
        return Result;
    }

    // Reads zero or more labels such as [a][b]. An empty or unclosed label fails, while having
    // none is fine.
    bool Labels(std::vector<std::string>& Names) {
        while (*FPos == '[') {
            ++FPos;
            std::optional<std::string> Name = Token("]");
            if (!Name || Name->empty() || *FPos != ']') return false;
            ++FPos;
            Names.push_back(*Name);
            SkipSpace();
        }
        return true;
    }

    const char* FStart;
    const char* FPos;
};

// The links between the filters of a text as the library made them. Node 0 is
// the picture's entry [in], node 1 its exit [out], node 2 + i the text's filter i.
struct TLink {
    // Pads are zero-based positions among the filter's outputs and inputs.
    int From, FromPad, To, ToPad;
};

int CreateAnchor(AVFilterGraph* Graph, const char* Name, AVFilterContext** Anchor) {
    return av::avfilter_graph_create_filter(Anchor, av::avfilter_get_by_name("null"), Name, nullptr, nullptr,
                                            Graph);
}

// Reads Probe (the text with a pass-through filter for each kit filter); messages name the text as written.
int ReadLinks(const std::string& Probe, const std::string& Text, const std::vector<TFilterElement>& Elements,
              std::vector<TLink>& Links, std::string& ErrorText) {
    TFilterGraphPtr Graph(av::avfilter_graph_alloc());
    if (!Graph) return AVERROR(ENOMEM);
    AVFilterContext *In = nullptr, *Out = nullptr;
    // Creating "in" and then "out" before parsing puts them at positions 0 and 1 of the graph,
    // which the node numbers depend on.
    int Ret = CreateAnchor(Graph.get(), "in", &In);
    if (Ret >= 0) Ret = CreateAnchor(Graph.get(), "out", &Out);
    if (Ret < 0) return Ret;
    TFilterInOutPtr Outputs(av::avfilter_inout_alloc()), Inputs(av::avfilter_inout_alloc());
    if (!Outputs || !Inputs) return AVERROR(ENOMEM);
    // The names cross over: the anchor's open output is what the text takes as [in], and the other
    // anchor's open input is what it feeds as [out].
    Outputs->name = av::av_strdup("in");
    Outputs->filter_ctx = In;
    Inputs->name = av::av_strdup("out");
    Inputs->filter_ctx = Out;
    // The parser takes over both lists and rewrites the pointers to whatever stays open, so the
    // holders must let go first; the leftovers are freed below on success and failure alike.
    AVFilterInOut* OpenInputs = Inputs.release();
    AVFilterInOut* OpenOutputs = Outputs.release();
    Ret = av::avfilter_graph_parse_ptr(Graph.get(), Probe.c_str(), &OpenInputs, &OpenOutputs, nullptr);
    av::avfilter_inout_free(&OpenInputs);
    av::avfilter_inout_free(&OpenOutputs);
    if (Ret < 0) {
        ErrorText = Format("Cannot parse the filters \"%s\": %s", Text, LibraryErrorText(Ret));
        return Ret;
    }

    // The library creates one filter per element, in the order of the text.
    const size_t Count = Graph->nb_filters;
    bool Matches = Count == Elements.size() + 2;
    for (size_t I = 0; Matches && I < Elements.size(); ++I) {
        // An instance name is cut off before comparing: "scale@big" must match the library's
        // "scale".
        const std::string Name = Elements[I].Name.substr(0, Elements[I].Name.find('@'));
        const std::string Expected = TNativeFilter::IsNativeFilterName(Name) ? "null" : Name;
        Matches = Expected == Graph->filters[I + 2]->filter->name;
    }
    if (!Matches) {
        ErrorText = Format("Cannot tell how the filters of \"%s\" are linked", Text);
        return AVERROR(EINVAL);
    }
    std::map<const AVFilterContext*, int> Nodes;
    for (size_t I = 0; I < Count; ++I) Nodes[Graph->filters[I]] = static_cast<int>(I);
    for (size_t I = 0; I < Count; ++I) {
        const AVFilterContext* F = Graph->filters[I];
        // The exit's output and the entry's input are open by design, so nodes 1 and 0 are exempt
        // from the respective checks.
        for (unsigned Pad = 0; Pad < F->nb_outputs && I != 1; ++Pad) {
            const AVFilterLink* L = F->outputs[Pad];
            if (!L) {
                ErrorText = I == 0 ? Format("Nothing in the filters \"%s\" takes the picture from [in]", Text)
                                   : Format("An output of \"%s\" is not linked in the filters \"%s\"",
                                            Elements[I - 2].Name, Text);
                return AVERROR(EINVAL);
            }
            int ToPad = 0;
            while (ToPad < int(L->dst->nb_inputs) && L->dst->inputs[ToPad] != L) ++ToPad;
            Links.push_back({int(I), int(Pad), Nodes.at(L->dst), ToPad});
        }
        for (unsigned Pad = 0; Pad < F->nb_inputs && I != 0; ++Pad)
            if (!F->inputs[Pad]) {
                ErrorText = I == 1 ? Format("Nothing in the filters \"%s\" gives a picture to [out]", Text)
                                   : Format("An input of \"%s\" is not linked in the filters \"%s\"",
                                            Elements[I - 2].Name, Text);
                return AVERROR(EINVAL);
            }
    }
    return 0;
}

}  // namespace

// On false, Elements still holds the elements read before the failure.
bool ReadFilterText(const std::string& Text, std::vector<TFilterElement>& Elements) {
    Elements.clear();
    return TTextReader(Text).Read(Elements);
}

int SplitFilterText(const std::string& Text, TFilterTextSplit& Split, std::string& ErrorText) {
    Split = {};
    if (Text.find_first_not_of(WhiteSpace) == std::string::npos) {
        // Nothing but blanks: no filters.
        Split.Texts.emplace_back();
        return 0;
    }
    std::vector<TFilterElement> Elements;
    std::vector<int> Natives;  // nodes of the kit's filters
    // A text that cannot be read also leaves Natives empty and is handed on whole with a result of
    // 0.
    if (ReadFilterText(Text, Elements))
        for (size_t I = 0; I < Elements.size(); ++I)
            if (TNativeFilter::IsNativeFilterName(Elements[I].Name)) Natives.push_back(int(I) + 2);
    if (Natives.empty()) {
        // Plain library filters: the library reads the text as it stands.
        Split.Texts.push_back(Text);
        return 0;
    }

    // The library learns the links with a pass-through filter where each kit filter stands.
    std::string Probe = Text;
    // Replacing from the last to the first keeps the earlier offsets valid, as "null" may differ
    // in length from what it replaces.
    for (auto N = Natives.rbegin(); N != Natives.rend(); ++N) {
        const TFilterElement& E = Elements[*N - 2];
        Probe.replace(E.Begin, E.End - E.Begin, "null");
    }
    std::vector<TLink> Links;
    if (const int Ret = ReadLinks(Probe, Text, Elements, Links, ErrorText); Ret < 0) return Ret;
    const int NodeCount = int(Elements.size()) + 2;

    // A kit filter keeps its place when the picture reaches it from [in] and
    // nothing that comes before it feeds anything after it but through it.
    std::vector<std::set<int>> Before(Natives.size());
    // Walks the links backwards from the kit filter to collect all nodes upstream of it; the
    // insert result stops a node from being visited twice.
    for (size_t K = 0; K < Natives.size(); ++K) {
        std::vector<int> Open{Natives[K]};
        while (!Open.empty()) {
            const int Node = Open.back();
            Open.pop_back();
            for (const TLink& L : Links)
                if (L.To == Node && Before[K].insert(L.From).second) Open.push_back(L.From);
        }
        bool Kept = Before[K].count(0) > 0;
        // In "[in]split[a][b];[a]kit[c];[c][b]overlay" the link from split to overlay leaves the
        // upstream set without passing through kit, so the text is refused.
        for (const TLink& L : Links)
            if (Before[K].count(L.From) && L.To != Natives[K] && !Before[K].count(L.To)) Kept = false;
        if (!Kept) {
            ErrorText = Format(
                "\"%s\" cannot run at its place in the filters \"%s\": it must stand on the way of the "
                "picture from [in] to [out], with no branch of the filters around it",
                Elements[Natives[K] - 2].Name, Text);
            return AVERROR(EINVAL);
        }
    }
    // Each kit filter comes after those that it has before it.
    std::vector<size_t> Order(Natives.size());
    for (size_t K = 0; K < Order.size(); ++K) Order[K] = K;
    // A later kit filter has the earlier one and everything before it upstream, so its set is
    // strictly larger and size alone gives the order.
    std::sort(Order.begin(), Order.end(),
              [&](size_t A, size_t B) { return Before[A].size() < Before[B].size(); });

    // The piece of each library filter: how many kit filters come before it.
    std::vector<int> Piece(NodeCount, 0), NativeIndex(NodeCount, -1);
    for (size_t P = 0; P < Order.size(); ++P) NativeIndex[Natives[Order[P]]] = int(P);
    // In "a,kit1,b,kit2,c", a is upstream of both kit filters and gets piece 0, b only of kit2 and
    // gets 1, c of neither and gets 2.
    for (int Node = 0; Node < NodeCount; ++Node)
        for (size_t K = 0; K < Natives.size(); ++K)
            if (!Before[K].count(Node) && Node != Natives[K]) ++Piece[Node];

    // Every link gets a label of its own; the ends of a piece are its [in] and [out].
    auto LabelOf = [&](size_t LinkIndex, bool Input) {
        const TLink& L = Links[LinkIndex];
        const int Other = Input ? L.From : L.To;
        // Links inside a piece are named by their index, so both ends get the same label.
        if (Other == 0 || Other == 1 || NativeIndex[Other] >= 0) return std::string(Input ? "[in]" : "[out]");
        return Format("[link%d]", int(LinkIndex));
    };
    Split.Texts.assign(Natives.size() + 1, std::string());
    for (int Node = 2; Node < NodeCount; ++Node) {
        if (NativeIndex[Node] >= 0) continue;
        const TFilterElement& E = Elements[Node - 2];
        std::vector<std::pair<int, std::string>> In, Out;
        for (size_t I = 0; I < Links.size(); ++I) {
            if (Links[I].To == Node) In.emplace_back(Links[I].ToPad, LabelOf(I, true));
            if (Links[I].From == Node) Out.emplace_back(Links[I].FromPad, LabelOf(I, false));
        }
        // Links are listed by source node, but the library assigns labels to pads in written
        // order, so they must be sorted by pad.
        std::sort(In.begin(), In.end());
        std::sort(Out.begin(), Out.end());
        std::string Item;
        for (const auto& [Pad, Label] : In) Item += Label;
        // Copied from the original text because Name and Args have already lost their quotes and
        // escapes.
        Item += Text.substr(E.Begin, E.End - E.Begin);
        for (const auto& [Pad, Label] : Out) Item += Label;
        std::string& Target = Split.Texts[Piece[Node]];
        Target += (Target.empty() ? "" : "; ") + Item;
    }
    // NativeFilters[P] runs between Texts[P] and Texts[P + 1]; adjacent kit filters leave an empty
    // text between them.
    for (size_t P = 0; P < Order.size(); ++P) Split.NativeFilters.push_back(Elements[Natives[Order[P]] - 2]);
    return 0;
}

}  // namespace corvane
