// Fuzz target: random option texts through the tokenizer and through a task's
// ParseFileOptions, with and without strictness and inputs to map from.
//
// Input layout: one mode byte (bit 0: strict options, bit 1: two inputs opened),
// then the option text, then optionally a zero byte and a preset text.
#include <corvane/FFLoad.h>
#include <corvane/FFLog.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "transcoder/FFmpegOpt.h"

using namespace corvane;

namespace {

class TFuzzTask : public TCustomFFmpegOpt {
  public:
    int VideoHookOption(const std::string& Arg) override { return Arg.empty() ? AVERROR(EINVAL) : 0; }
    int VideoHookBitsPixelOption(const std::string& Arg) override { return Arg == "0" ? AVERROR(EINVAL) : 0; }
};

void AddInput(TCustomFFmpegOpt& Task, int Channels, AVRational Rate) {
    AVFormatContext* Ctx = av::avformat_alloc_context();
    AVStream* Video = av::avformat_new_stream(Ctx, nullptr);
    Video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    Video->avg_frame_rate = Rate;
    AVStream* Audio = av::avformat_new_stream(Ctx, nullptr);
    Audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    av::av_channel_layout_default(&Audio->codecpar->ch_layout, Channels);
    std::unique_ptr<TInputFile> File = Task.NewRecord<TInputFile>();
    File->Ctx.reset(Ctx);
    File->StreamCount = 2;
    Task.InputFiles.Append(std::move(File));
}

// Options that would write files or read arbitrary ones are replaced, so that a
// run depends on its input only.
void StubFileAccess(TCustomFFmpegOpt& Task) {
    for (TOptionDef& Def : Task.OptionTable)
        if (Def.Name == "progress" || Def.Name == "apre" || Def.Name == "vpre" || Def.Name == "spre" ||
            Def.Name == "fpre")
            Def.Target.Handler = [](void*, const std::string&, const std::string& Arg) {
                return Arg.size() % 2 ? AVERROR(EINVAL) : 0;
            };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!FFLoader.LoadLibs(EncoderLibraries)) return 1;
    FFLogger()->SetLogLevel(llQuiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size == 0) return 0;
    const uint8_t Mode = Data[0];
    const std::string Input(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    const size_t Zero = Input.find('\0');
    const std::string Options = Input.substr(0, Zero);
    const std::string Preset = Zero == std::string::npos ? std::string() : Input.substr(Zero + 1);

    TokenizeOptionText(Input);
    {
        TFuzzTask Task;
        Task.StrictOptions = Mode & 1;
        if (Mode & 2) {
            AddInput(Task, 2, {25, 1});
            AddInput(Task, 6, {30000, 1001});
        }
        Task.BuildOptionTable();
        StubFileAccess(Task);
        TFileOptionScope Scope(Task);
        try {
            Task.ParseFileOptions(Scope.Context(), Options, "output file", Preset);
        } catch (const std::exception&) {
            // Fatal setup errors and unconvertible values end the opening; nothing more to check.
        }
    }
    // Process-wide settings that options may change.
    av::av_max_alloc(INT_MAX);
    av::av_force_cpu_flags(-1);
    FFLogger()->SetLogLevel(llQuiet);
    return 0;
}
