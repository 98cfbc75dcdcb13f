/*
 * Turns the outcome of loading libraries, listing DVD titles and parsing seconds into what the
 * commands need: an answer for the caller and a reason for the user. The loaders print their
 * reason through PrintError themselves, so a caller only picks its exit code. Log messages reach
 * standard error through a callback on the kit's logger instead, and the validator hands its
 * message back to the command-line parser.
 */
#include "CliSupport.h"

#include <corvane/DVDAddress.h>
#include <corvane/DVDPlugIn.h>
#include <corvane/OutputFiles.h>
#include <corvane/Utils.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "Commands.h"

namespace corvane::cli {

void SetUpLogging(TLogLevel Level) {
    TFFLogger* Logger = FFLogger();
    // No event loop here: records are printed in the thread that logs them.
    Logger->SetTriggerEventInMainThread(false);
    Logger->SetLogLevel(Level);
    // "quiet" shows nothing: the commands print what matters themselves.
    if (Level == llQuiet) return;
    Logger->SetOnLog([](TObject*, TThreadID, TLogLevel, const std::string& Msg) {
        // The print below adds the line end, so those the message brings go first: "done\r\n"
        // comes out as one line, not two.
        std::string Line = Msg;
        while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r')) Line.pop_back();
        std::fprintf(stderr, "%s\n", Line.c_str());
    });
}

bool LoadLibraries(TFFLibraries Libraries) {
    FFLoader.SetLibraryPath(ExeFolder() + "LibAV");
    if (FFLoader.LoadLibs(Libraries)) return true;
    PrintError(FFLoader.LastErrorText());
    return false;
}

namespace {

bool LoadPlugIn() {
    if (LoadDVDPlugIn(ExeFolder() + "LibAV")) return true;
    PrintError(DVDPlugInError());
    return false;
}

}  // namespace

bool ListDVDTitles(const std::string& Source, TDVDListing& Listing) {
    if (!LoadPlugIn()) return false;
    std::string Reason;
    if (ListDVDSource(Source, Listing, &Reason)) return true;
    PrintError(Reason.empty() ? NoDVDTitlesMessage : Reason);
    return false;
}

bool LoadDVDPlugInFor(const std::vector<std::string>& Names) {
    // The first DVD address decides, as one load serves them all; with none, nothing is loaded and
    // the answer is still true.
    for (const std::string& Name : Names)
        if (dvd::IsDVDAddress(Name)) return LoadPlugIn();
    return true;
}

bool OutputFileThere(const std::string& Name) {
    std::string Path;
    std::error_code Ignored;
    // With an error code given, a path that cannot be examined counts as not there instead of
    // throwing; a folder counts as not there too.
    return LocalFilePath(Name, Path) && std::filesystem::is_regular_file(Path, Ignored);
}

void PrintError(const std::string& Text) {
    std::fprintf(stderr, "%s\n", Text.c_str());
    std::fflush(stderr);
}

std::string UnixLines(const std::string& Text) {
    std::string Result;
    Result.reserve(Text.size());
    // Only a CR right before an LF goes: "a\r\nb" becomes "a\nb", while a lone CR or one at the
    // very end stays.
    for (size_t I = 0; I < Text.size(); ++I)
        if (!(Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n')) Result += Text[I];
    return Result;
}

CLI::Validator Seconds(bool Positive) {
    return CLI::Validator(
        [Positive](std::string& Text) -> std::string {
            double Value = 0;
            size_t End = 0;
            try {
                Value = std::stod(Text, &End);
            } catch (const std::exception&) {
                End = 0;
            }
            // For "30s" stod stops at End 2 of 3 characters, so it is refused; "inf" is read whole
            // and needs isfinite to turn it away.
            if (End != Text.size() || !std::isfinite(Value))
                return "expected a number of seconds, not " + Text;
            if (Positive && Value <= 0) return "must be more than 0 seconds, not " + Text;
            if (Value < 0) return "must be 0 seconds or more, not " + Text;
            return {};
        },
        Positive ? "SECONDS>0" : "SECONDS>=0");
}

void AddReadTimeoutOption(CLI::App& Command, double& Value) {
    Command
        .add_option("--read-timeout", Value,
                    "Seconds an input may give nothing before it ends with the reason (0: no limit)")
        ->check(Seconds(false))
        ->capture_default_str();
}

}  // namespace corvane::cli
