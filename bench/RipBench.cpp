// bench_rip [SECONDS] [RUNS]: rips the one title of an authored DVD of SECONDS
// (90 unless given) with `corvane rip`, and, as the timing peer, with the
// libraries' own command-line program reading the title's VOB files with the
// same output settings; prints wall and CPU time and peak memory of both
// side by side, the best of RUNS (3) runs each. The DVD is authored into a scratch
// folder first (dvdauthor); the peer must be on the PATH as "ffmpeg".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ChildMeasure.h"

using namespace corvane::bench;
namespace fs = std::filesystem;

namespace {

// Discfold's settings as the peer takes them (the kit's own text adds only
// what its older option rules need).
const std::vector<std::string> PeerOutputOptions = {"-c:a", "aac",   "-b:a", "128k",    "-ar",  "44100",
                                                    "-c:v", "mpeg4", "-s",   "320x240", "-b:v", "320k"};

// The title set's VOB files in order: VTS_01_1.VOB, VTS_01_2.VOB, ... (VTS_01_0 is its menu).
std::string ConcatOfTitleVOBs(const fs::path& VideoTS) {
    std::string Text = "concat:";
    for (int I = 1; fs::exists(VideoTS / ("VTS_01_" + std::to_string(I) + ".VOB")); ++I)
        Text += (I > 1 ? "|" : "") + (VideoTS / ("VTS_01_" + std::to_string(I) + ".VOB")).string();
    return Text;
}

}  // namespace

int main(int argc, char** argv) {
    const double Seconds = argc > 1 ? std::atof(argv[1]) : 90.0;
    const int Runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const fs::path Dir = fs::temp_directory_path() / "corvane-bench-rip";
    fs::create_directories(Dir);

    const std::string Length = std::to_string(int(Seconds));
    if (!InChild([&] {
             return Exec(CORVANE_MAKE_DVD, {CORVANE_DVD_CLIPS, Dir.string(), "--long", Length});
         }).Ok) {
        std::fprintf(stderr, "cannot author the DVD\n");
        return 1;
    }
    const fs::path DVD = Dir / "dvd";
    const std::string VOBs = ConcatOfTitleVOBs(DVD / "VIDEO_TS");
    const fs::path Kit = Dir / "kit.mp4", Peer = Dir / "peer.mp4";

    std::printf(
        "one DVD title of %s s (720x576 25 fps MPEG-2 + AC-3) to 320x240 mpeg4 + aac; best of %d runs\n\n",
        Length.c_str(), Runs);
    TMeasure K, P;
    for (int Run = 0; Run < Runs; ++Run) {
        // In turns, so that both see the same state of the machine.
        const TMeasure KitRun = InChild([&] {
            fs::remove(Kit);
            return Exec(CORVANE_CLI, {"rip", DVD.string(), "-o", Kit.string(), "--title", "1"}, true);
        });
        const TMeasure PeerRun = InChild([&] {
            std::vector<std::string> Args = {"-nostdin", "-hide_banner", "-loglevel", "error",
                                             "-y",       "-i",           VOBs};
            Args.insert(Args.end(), PeerOutputOptions.begin(), PeerOutputOptions.end());
            Args.push_back(Peer.string());
            return Exec("ffmpeg", Args);
        });
        if (!KitRun.Ok || !PeerRun.Ok) {
            std::printf("%s\n", !KitRun.Ok ? "corvane rip failed" : "the peer failed (is ffmpeg installed?)");
            return 1;
        }
        std::printf("  run %d: corvane rip %.2f s (CPU %.2f s), peer %.2f s (CPU %.2f s)\n", Run + 1,
                    KitRun.Seconds, KitRun.CpuSeconds, PeerRun.Seconds, PeerRun.CpuSeconds);
        KeepBest(K, KitRun);
        KeepBest(P, PeerRun);
    }
    std::printf("\n%-12s %9s %9s %10s %10s\n", "", "wall s", "CPU s", "peak MiB", "output KiB");
    std::printf("%-12s %9.2f %9.2f %10.1f %10.0f\n", "corvane rip", K.Seconds, K.CpuSeconds,
                K.PeakKiB / 1024.0, double(fs::file_size(Kit)) / 1024);
    std::printf("%-12s %9.2f %9.2f %10.1f %10.0f\n", "peer", P.Seconds, P.CpuSeconds, P.PeakKiB / 1024.0,
                double(fs::file_size(Peer)) / 1024);
    std::printf("time %+.1f%%, memory %+.1f%%\n", (K.Seconds / P.Seconds - 1) * 100,
                (double(K.PeakKiB) / double(P.PeakKiB) - 1) * 100);
    fs::remove_all(Dir);
    return 0;
}
