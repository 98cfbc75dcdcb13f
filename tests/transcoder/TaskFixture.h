// A transcoding task for tests: hooks recorded, inputs made of streams
// without files, and one file's options parsed from text.
#pragma once

#include <corvane/FFLoad.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "transcoder/FFmpegOpt.h"

namespace corvane::testing {

class TTestTask : public TCustomFFmpegOpt {
  public:
    int VideoHookOption(const std::string& Arg) override {
        Hooks.push_back("vhook " + Arg);
        return 0;
    }
    int VideoHookBitsPixelOption(const std::string& Arg) override {
        Hooks.push_back("bpp " + Arg);
        return Arg == "bad" ? AVERROR(EINVAL) : 0;
    }
    std::vector<std::string> Hooks;
};

struct TStreamKind {
    AVMediaType Type;
    int Channels = 0;          // audio
    AVRational Rate = {0, 0};  // video
};

// An input of the given streams, as if it had been opened.
inline void AddInput(TCustomFFmpegOpt& Task, const std::vector<TStreamKind>& Streams) {
    AVFormatContext* Ctx = av::avformat_alloc_context();
    for (const TStreamKind& K : Streams) {
        AVStream* St = av::avformat_new_stream(Ctx, nullptr);
        St->codecpar->codec_type = K.Type;
        if (K.Channels) av::av_channel_layout_default(&St->codecpar->ch_layout, K.Channels);
        St->avg_frame_rate = K.Rate;
    }
    std::unique_ptr<TInputFile> File = Task.NewRecord<TInputFile>();
    File->Ctx.reset(Ctx);
    File->StreamCount = static_cast<int32_t>(Streams.size());
    Task.InputFiles.Append(std::move(File));
}

inline std::string DictText(AVDictionary* Dict) {
    char* Text = nullptr;
    av::av_dict_get_string(Dict, &Text, '=', ';');
    std::string Result = Text ? Text : "";
    av::av_free(Text);
    return Result;
}

// The (specifier, value) pairs of a per-stream option.
template <class T>
std::vector<std::pair<std::string, T>> Values(const TSpecifierArray& Array) {
    std::vector<std::pair<std::string, T>> Result;
    for (const TSpecifierValue& V : Array) Result.emplace_back(V.Specifier, std::get<T>(V.Value));
    return Result;
}
using TTexts = std::vector<std::pair<std::string, std::string>>;
using TInts = std::vector<std::pair<std::string, int32_t>>;

// One output file's options parsed by a new task.
struct TParsed {
    explicit TParsed(const std::string& Text, bool Strict = true, const std::string& Preset = {},
                     const std::function<void(TTestTask&)>& Setup = {}) {
        Task.StrictOptions = Strict;
        Task.BuildOptionTable();
        if (Setup) Setup(Task);
        Task.InitFileOptionContext(Ctx);
        Result = Task.ParseFileOptions(Ctx, Text, "output file", Preset);
    }
    ~TParsed() { Task.UninitFileOptionContext(Ctx); }
    std::string CodecOpts() const { return DictText(Ctx.Group->CodecOpts.Get()); }
    std::string FormatOpts() const { return DictText(Ctx.Group->FormatOpts.Get()); }

    TTestTask Task;
    TFileOptionContext Ctx;
    int Result = 0;
};

}  // namespace corvane::testing
