// bench_transcode [SECONDS]: transcodes a 720p clip with several option sets
// through the kit and through the libraries' own command-line program, in
// turns, and prints wall time and peak memory of both side by side. Each run
// is a child process of its own, so that its peak memory is its own; the best
// of three runs counts. The peer must be on the PATH as "ffmpeg".
#include <corvane/FFLoad.h>
#include <corvane/FFLog.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ChildMeasure.h"
#include "TestClip.h"
#include "transcoder/FFmpeg.h"

using namespace corvane;
using corvane::bench::TMeasure;

namespace {

// One row of the comparison. The same Options text drives both sides: the kit gets it whole, the
// peer gets it split by Words. Extension ends both output names, so both sides write the same
// container.
struct TOptionSet {
    const char* Name;
    const char* Options;
    const char* Extension;
};

const TOptionSet OptionSets[] = {
    {"mpeg4 + aac", "-c:v mpeg4 -b:v 2M -c:a aac -b:a 128k", "mp4"},
    {"scaled, 30 fps, mp2", "-c:v mpeg4 -s 640x360 -r 30 -c:a mp2", "mkv"},
    {"h264 ultrafast + aac", "-c:v libx264 -preset ultrafast -c:a aac", "mp4"},
    {"filters", "-c:v mpeg4 -vf hflip,scale=960:540 -c:a aac -af volume=0.5", "mp4"},
    {"stream copy", "-c copy", "mkv"},
};

// Splits Text at spaces, and a run of spaces counts as one: "-c copy" gives "-c" and "copy".
// Quotes mean nothing here, so an option value in OptionSets can't contain a space.
std::vector<std::string> Words(const std::string& Text) {
    std::vector<std::string> Result;
    size_t Pos = 0;
    while ((Pos = Text.find_first_not_of(' ', Pos)) != std::string::npos) {
        const size_t End = Text.find(' ', Pos);
        // For the last word End is npos. The oversized length is cut at the end of Text, and the
        // next search from npos finds nothing, which ends the loop.
        Result.push_back(Text.substr(Pos, End - Pos));
        Pos = End;
    }
    return Result;
}

// Runs a task whose files are open: 0 when it completed, 5 or 6 otherwise.
int RunTask(TCustomFFmpeg& Task) {
    try {
        Task.Transcode();
    } catch (const std::exception& E) {
        std::fprintf(stderr, "kit: %s\n", E.what());
        return 5;
    }
    // A transcode can end without an exception and still not be complete; 6 tells that case from
    // the 5 of a thrown error.
    return Task.Completed ? 0 : 6;
}

// Opens one input and one output, then runs the task. Each stage that fails has its own result: 2
// for the libraries, 3 for the input, 4 for the output, and RunTask's 5 or 6.
int RunKit(const std::string& Input, const std::string& Options, const std::string& Output) {
    if (!FFLoader.LoadLibs(EncoderLibraries)) return 2;
    FFLogger()->SetLogLevel(llError);
    TCustomFFmpeg Task;
    Task.PrintStats = 0;
    {
        // Each opened file gets an option scope of its own, which ends before the next file is
        // opened.
        TFileOptionScope Scope(Task);
        if (Task.OpenInputFile(Scope.Context(), "", Input, "") < 0) return 3;
    }
    {
        TFileOptionScope Scope(Task);
        if (Task.OpenOutputFile(Scope.Context(), Options, false, Output, "") < 0) return 4;
    }
    return RunTask(Task);
}

// Joins Count copies of Input into Output through the kit.
int RunKitJoin(const std::string& Input, int Count, const std::string& Output) {
    if (!FFLoader.LoadLibs(EncoderLibraries)) return 2;
    FFLogger()->SetLogLevel(llError);
    TCustomFFmpeg Task;
    Task.PrintStats = 0;
    // The same clip is opened Count times, as Count separate inputs of one task, all of them
    // before the output is opened.
    for (int I = 0; I < Count; ++I) {
        TFileOptionScope Scope(Task);
        if (Task.OpenInputFile(Scope.Context(), "", Input, "") < 0) return 3;
    }
    {
        TFileOptionScope Scope(Task);
        if (Task.OpenOutputFile(Scope.Context(), "-c:v mpeg4 -c:a aac", true, Output, "") < 0) return 4;
    }
    return RunTask(Task);
}

// The order of the arguments matters to ffmpeg: options after -i and before the output name apply
// to the output. -y lets a repeated run overwrite the file of the run before, and -nostdin keeps
// it from reading the terminal.
int RunPeer(const std::string& Input, const std::string& Options, const std::string& Output) {
    std::vector<std::string> Args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", Input};
    for (const std::string& W : Words(Options)) Args.push_back(W);
    Args.push_back(Output);
    return bench::Exec("ffmpeg", Args);
}

}  // namespace

int main(int argc, char** argv) {
    const double Seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::filesystem::path Dir = std::filesystem::temp_directory_path() / "corvane-bench-transcode";
    std::filesystem::create_directories(Dir);
    if (!FFLoader.LoadLibs(EncoderLibraries)) {
        std::fprintf(stderr, "%s\n", FFLoader.LastErrorText().c_str());
        return 1;
    }
    FFLogger()->SetLogLevel(llError);

    fixtures::TClipRecipe Clip;
    Clip.FileName = (Dir / "clip720.mp4").string();
    Clip.VideoCodec = "libx264";
    Clip.AudioCodec = "aac";
    Clip.Width = 1280;
    Clip.Height = 720;
    Clip.Seconds = Seconds;
    Clip.VideoBitRate = 4000000;
    Clip.CodecOptions = {{"preset", "veryfast"}};
    std::string Error;
    if (!fixtures::WriteTestClip(Clip, Error)) {
        std::fprintf(stderr, "cannot write the clip: %s\n", Error.c_str());
        return 1;
    }

    std::printf("%.0f s of 1280x720 25 fps h264 + aac; best of 3 runs\n\n", Seconds);
    std::printf("%-22s %9s %9s %7s %10s %10s %7s\n", "option set", "kit s", "peer s", "time", "kit MiB",
                "peer MiB", "memory");
    int Failures = 0;
    for (const TOptionSet& Set : OptionSets) {
        // The two sides write to different files, so neither replaces the other's output while
        // they take turns.
        const std::string Kit = (Dir / (std::string("kit.") + Set.Extension)).string();
        const std::string Peer = (Dir / (std::string("peer.") + Set.Extension)).string();
        const auto [K, P] = bench::BestInTurns([&] { return RunKit(Clip.FileName, Set.Options, Kit); },
                                               [&] { return RunPeer(Clip.FileName, Set.Options, Peer); });
        // Both measures must be good before the ratios below divide by the peer's. A failed set
        // costs its row and the exit status, but the other sets still run.
        if (!K.Ok || !P.Ok) {
            std::printf("%-22s %s\n", Set.Name,
                        !K.Ok ? "the kit failed" : "the peer failed (is ffmpeg installed?)");
            ++Failures;
            continue;
        }
        // The percentages are the kit against the peer: 1.2 s against 1.0 s prints +20.0%, and a
        // negative figure means that the kit took less.
        std::printf("%-22s %9.3f %9.3f %+6.1f%% %10.1f %10.1f %+6.1f%%\n", Set.Name, K.Seconds, P.Seconds,
                    (K.Seconds / P.Seconds - 1) * 100, K.PeakKiB / 1024.0, P.PeakKiB / 1024.0,
                    (double(K.PeakKiB) / double(P.PeakKiB) - 1) * 100);
    }

    // A long join holds one input's decoders, graphs and pictures at a time:
    // its peak hardly grows with the number of inputs.
    fixtures::TClipRecipe Short;
    Short.FileName = (Dir / "short.mp4").string();
    Short.VideoCodec = "libx264";
    Short.AudioCodec = "aac";
    Short.Seconds = 0.4;
    Short.CodecOptions = {{"preset", "veryfast"}};
    if (!fixtures::WriteTestClip(Short, Error)) {
        std::fprintf(stderr, "cannot write the short clip: %s\n", Error.c_str());
        return 1;
    }
    std::printf("\njoin of 0.4 s 320x240 h264 + aac clips into mpeg4 + aac (kit)\n\n");
    std::printf("%-10s %9s %10s\n", "inputs", "kit s", "kit MiB");
    const std::string Joined = (Dir / "joined.mp4").string();
    TMeasure Fewest;
    // 10 must stay first, since its measure is the baseline for the later rows.
    for (const int Count : {10, 100, 400}) {
        const TMeasure M = bench::Best([&] { return RunKitJoin(Short.FileName, Count, Joined); });
        if (!M.Ok) {
            std::printf("%-10d the kit failed\n", Count);
            ++Failures;
            continue;
        }
        std::printf("%-10d %9.3f %10.1f", Count, M.Seconds, M.PeakKiB / 1024.0);
        // The growth is spread over the added inputs: a peak of 51200 KiB at 10 and 60200 KiB at
        // 100 gives 9000 / 90, printed as +100.0 KiB. The check of Fewest.Ok covers a failed run
        // of 10, which sets no baseline.
        if (Count == 10)
            Fewest = M;
        else if (Fewest.Ok)
            std::printf("   %+.1f KiB per input beyond 10",
                        double(M.PeakKiB - Fewest.PeakKiB) / (Count - 10));
        std::printf("\n");
    }
    std::filesystem::remove_all(Dir);
    // A failed row in either table makes the exit status 1, even though both tables were printed
    // to their end.
    return Failures ? 1 : 0;
}
