// corvane probe FILE...: opens each file as the encoder does and prints its
// description; a file that cannot be opened gives one line on standard error.
// With --json one JSON document describes them all (one that cannot be opened
// with its reason).
#include <corvane/FFDecode.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "Commands.h"
#include "EncoderJobs.h"
#include "JsonDescriptions.h"

namespace corvane::cli {
namespace {

struct TProbeOptions {
    std::vector<std::string> Files;
    std::string Format;
    std::vector<std::string> FormatOptions;  // KEY=VALUE
    bool Json = false;                       // one JSON document instead of the texts
    double ReadTimeout = DefaultReadTimeout;
};

int RunProbe(const TProbeOptions& Options) {
    std::map<std::string, std::string> FormatOptions;
    for (const std::string& Pair : Options.FormatOptions) {
        const size_t Equals = Pair.find('=');
        FormatOptions[Pair.substr(0, Equals)] = Equals == std::string::npos ? "" : Pair.substr(Equals + 1);
    }
    // No thread the libraries start may take a stop request from the watcher below.
    TInterruptWatcher::BlockSignals();
    if (!LoadLibraries(DecoderLibraries)) return ExitFailure;
    if (!LoadDVDPlugInFor(Options.Files)) return ExitFailure;
    // A demuxer the libraries do not have is a mistake of the command line, not of a file.
    if (!Options.Format.empty() && !InputFormatExists(Options.Format)) {
        PrintError("Unknown input format: \"" + Options.Format + "\"");
        return ExitUsage;
    }

    int Result = ExitSuccess;
    bool First = true;
    TFFDecoder Decoder;
    nlohmann::ordered_json Media = nlohmann::ordered_json::array();
    Decoder.SetReadTimeout(int(std::llround(Options.ReadTimeout * 1000)));
    // Ctrl-C, SIGTERM and SIGHUP cancel an open that waits for its input.
    TInterruptWatcher Interrupts([&Decoder] { Decoder.Abort(); });
    const TCancelRepeater Repeater(Interrupts, [&Decoder] { Decoder.Abort(); });
    for (const std::string& File : Options.Files) {
        if (Interrupts.Interrupted()) return Interrupts.ExitCode();
        if (Decoder.OpenFile(File, Options.Format, FormatOptions) < 0) {
            if (Interrupts.Interrupted()) return Interrupts.ExitCode();
            PrintError(Decoder.LastErrorText());
            if (Options.Json) Media.push_back(MediaErrorJson(File, Decoder.LastErrorText()));
            Result = ExitFailure;
            continue;
        }
        if (Options.Json) {
            Media.push_back(MediaJson(Decoder.MediaInfo()));
            Decoder.CloseFile();
            continue;
        }
        const std::string Text = UnixLines(Decoder.FileStreamInfo());
        Decoder.CloseFile();
        if (!First) std::fputs("\n", stdout);
        First = false;
        std::fputs(Text.c_str(), stdout);
        std::fflush(stdout);
    }
    if (Options.Json) {
        std::fputs(JsonText({{"media", Media}}).c_str(), stdout);
        std::fflush(stdout);
    }
    return Result;
}

}  // namespace

TCommand AddProbeCommand(CLI::App& Program) {
    auto Options = std::make_shared<TProbeOptions>();
    CLI::App* Command =
        Program.add_subcommand("probe", "Describe media files: format, programs, chapters, streams");
    Command->add_option("-f,--format", Options->Format,
                        "Read the files with this demuxer instead of probing");
    Command->add_option("-o,--option", Options->FormatOptions, "A demuxer option KEY=VALUE (repeatable)")
        ->allow_extra_args(false)
        ->check([](const std::string& Pair) {
            return Pair.find('=') == std::string::npos || Pair.front() == '=' ? "expected KEY=VALUE" : "";
        });
    Command->add_flag(
        "--json", Options->Json,
        "One JSON document describing every file (docs/corvane.schema.json) instead of the texts");
    Command->add_option("files", Options->Files, "Media files or addresses")->required();
    AddReadTimeoutOption(*Command, Options->ReadTimeout);
    return {Command, [Options] { return RunProbe(*Options); }};
}

}  // namespace corvane::cli
