// bench_rip [SECONDS] [RUNS]: rips the one title of an authored DVD of SECONDS
// (90 unless given) with `corvane rip`, and, as timing peers, with the
// libraries' own command-line program reading the title's VOB files and with
// the DVD ripper users pick today (HandBrakeCLI, reading the DVD folder),
// both with the same output settings; prints wall and CPU time and peak memory
// side by side, the best of RUNS (3) runs each. The DVD is authored into a
// scratch folder first (dvdauthor); the peers must be on the PATH as "ffmpeg"
// and "HandBrakeCLI" (a peer that is missing gets no row). Then it rips every
// title of DVDs of 10, 50 and 99 one-second titles and prints the kit's peak
// memory against the number of titles.
// bench_rip --titles [RUNS]: only that last table.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// The same settings as the DVD ripper takes them.
const std::vector<std::string> RipperOptions = {
    "-e", "ffmpeg4", "-w", "320", "-l", "240",  "--keep-display-aspect", "0", "-b", "320",
    "-E", "ffaac",   "-B", "128", "-R", "44.1", "--min-duration",        "0"};

bool OnPath(const std::string& Program) {
    const char* Path = std::getenv("PATH");
    std::string Dirs = Path ? Path : "";
    for (size_t From = 0; From <= Dirs.size();) {
        size_t To = Dirs.find(':', From);
        if (To == std::string::npos) To = Dirs.size();
        const fs::path Candidate = fs::path(Dirs.substr(From, To - From)) / Program;
        if (access(Candidate.c_str(), X_OK) == 0) return true;
        From = To + 1;
    }
    return false;
}

// The title set's VOB files in order: VTS_01_1.VOB, VTS_01_2.VOB, ... (VTS_01_0 is its menu).
std::string ConcatOfTitleVOBs(const fs::path& VideoTS) {
    std::string Text = "concat:";
    for (int I = 1; fs::exists(VideoTS / ("VTS_01_" + std::to_string(I) + ".VOB")); ++I)
        Text += (I > 1 ? "|" : "") + (VideoTS / ("VTS_01_" + std::to_string(I) + ".VOB")).string();
    return Text;
}

// A rip of every title of DVDs of more and more short titles: the kit's peak
// memory hardly grows with the number of titles (one title's state at a time).
int RipManyTitles(const fs::path& Dir, int Runs) {
    std::printf(
        "corvane rip of every title of DVDs of 1-second titles (720x576 MPEG-2 + AC-3); best of %d runs\n\n",
        Runs);
    std::printf("%-8s %9s %10s\n", "titles", "wall s", "peak MiB");
    TMeasure Fewest;
    for (const int Count : {10, 50, 99}) {
        const fs::path Disc = Dir / ("titles" + std::to_string(Count));
        if (!InChild([&] {
                 return Exec(CORVANE_MAKE_DVD,
                             {CORVANE_DVD_CLIPS, Disc.string(), "--titles", std::to_string(Count)});
             }).Ok) {
            std::fprintf(stderr, "cannot author the DVD of %d titles\n", Count);
            return 1;
        }
        const fs::path Output = Disc / "rip.mp4";
        const TMeasure M = Best(
            [&] {
                fs::remove(Output);
                return Exec(CORVANE_CLI, {"rip", (Disc / "dvd").string(), "-o", Output.string()}, true);
            },
            Runs);
        if (!M.Ok) {
            std::printf("%-8d corvane rip failed\n", Count);
            return 1;
        }
        std::printf("%-8d %9.2f %10.1f", Count, M.Seconds, M.PeakKiB / 1024.0);
        if (Count == 10)
            Fewest = M;
        else
            std::printf("   %+.1f KiB per title beyond 10",
                        double(M.PeakKiB - Fewest.PeakKiB) / (Count - 10));
        std::printf("\n");
        fs::remove_all(Disc);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path Dir = fs::temp_directory_path() / ("corvane-bench-rip-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    if (argc > 1 && std::string(argv[1]) == "--titles") {
        const int Result = RipManyTitles(Dir, argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
        fs::remove_all(Dir);
        return Result;
    }
    const double Seconds = argc > 1 ? std::atof(argv[1]) : 90.0;
    const int Runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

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
    struct TRow {
        std::string Name;
        fs::path Output;
        std::function<int()> Body;
        TMeasure Best{};
    };
    std::vector<TRow> Rows;
    Rows.push_back(
        {"corvane rip", Kit, [&] {
             fs::remove(Kit);
             return Exec(CORVANE_CLI, {"rip", DVD.string(), "-o", Kit.string(), "--title", "1"}, true);
         }});
    Rows.push_back({"ffmpeg", Peer, [&] {
                        std::vector<std::string> Args = {"-nostdin", "-hide_banner", "-loglevel", "error",
                                                         "-y",       "-i",           VOBs};
                        Args.insert(Args.end(), PeerOutputOptions.begin(), PeerOutputOptions.end());
                        Args.push_back(Peer.string());
                        return Exec("ffmpeg", Args);
                    }});
    if (OnPath("HandBrakeCLI")) {
        const fs::path Ripper = Dir / "ripper.mp4";
        Rows.push_back({"HandBrakeCLI", Ripper, [&, Ripper] {
                            fs::remove(Ripper);
                            // Its progress goes to the standard output, its log to the standard error.
                            if (!std::freopen("/dev/null", "w", stdout)) return 127;
                            std::vector<std::string> Args = {"-i", DVD.string(), "-t",
                                                             "1",  "-o",         Ripper.string()};
                            Args.insert(Args.end(), RipperOptions.begin(), RipperOptions.end());
                            return Exec("HandBrakeCLI", Args, true);
                        }});
    } else {
        std::printf("HandBrakeCLI is not on the PATH: no row for it\n");
    }
    for (int Run = 0; Run < Runs; ++Run) {
        // In turns, so that all of them see the same state of the machine.
        std::printf("  run %d:", Run + 1);
        for (TRow& Row : Rows) {
            std::fflush(stdout);  // the child must not write what this process buffered
            const TMeasure M = InChild(Row.Body);
            if (!M.Ok) {
                std::printf("\n%s failed\n", Row.Name.c_str());
                return 1;
            }
            KeepBest(Row.Best, M);
            std::printf(" %s %.2f s (CPU %.2f s)", Row.Name.c_str(), M.Seconds, M.CpuSeconds);
        }
        std::printf("\n");
    }
    std::printf("\n%-14s %9s %9s %10s %10s %9s\n", "", "wall s", "CPU s", "peak MiB", "output KiB",
                "wall/kit");
    const TMeasure& K = Rows[0].Best;
    for (const TRow& Row : Rows)
        std::printf("%-14s %9.2f %9.2f %10.1f %10.0f %9.2f\n", Row.Name.c_str(), Row.Best.Seconds,
                    Row.Best.CpuSeconds, Row.Best.PeakKiB / 1024.0, double(fs::file_size(Row.Output)) / 1024,
                    Row.Best.Seconds / K.Seconds);
    std::printf("\n");
    const int Result = RipManyTitles(Dir, Runs);
    fs::remove_all(Dir);
    return Result;
}
