// corvane batch over four 720p transcodes, one at a time and two at a time:
// the wall-clock time of each and how much faster the parallel batch is.
//
//   build/bench/bench_batch [SECONDS-PER-CLIP] [RUNS]
//
// The clips are written once into a scratch folder (mpeg4 with mp2 sound);
// each task decodes one and encodes it again (mpeg4 and mp2), with one codec
// thread per task so that the batch's parallelism is what is measured.
#include <corvane/FFLoad.h>
#include <corvane/FFLog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestClip.h"

using namespace corvane;

namespace {

constexpr int Clips = 4;

// Runs corvane with the arguments, its output discarded; the wall-clock seconds, or -1 when it failed.
double TimedRun(const std::vector<std::string>& Arguments) {
    const auto Start = std::chrono::steady_clock::now();
    const pid_t Child = ::fork();
    if (Child == 0) {
        std::vector<char*> Argv{const_cast<char*>(CORVANE_CLI)};
        for (const std::string& A : Arguments) Argv.push_back(const_cast<char*>(A.c_str()));
        Argv.push_back(nullptr);
        if (!std::freopen("/dev/null", "w", stderr)) ::_exit(127);
        ::execv(CORVANE_CLI, Argv.data());
        ::_exit(127);
    }
    int Status = 0;
    if (Child < 0 || ::waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double Seconds =
        argc > 1 ? std::atof(argv[1]) : 20.0;  // long enough that starting the program does not dominate
    const int Runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    FFLogger()->SetTriggerEventInMainThread(false);
    if (!FFLoader.LoadLibs(EncoderLibraries)) {
        std::fprintf(stderr, "%s\n", FFLoader.LastErrorText().c_str());
        return 1;
    }
    const std::filesystem::path Dir = std::filesystem::temp_directory_path() / "corvane-bench-batch";
    std::filesystem::create_directories(Dir);

    std::string Tasks;
    for (int I = 0; I < Clips; ++I) {
        fixtures::TClipRecipe Clip;
        Clip.FileName =
            (Dir / ("clip" + std::to_string(I) + "-" + std::to_string(int(Seconds * 1000)) + ".avi"))
                .string();
        Clip.VideoCodec = "mpeg4";
        Clip.AudioCodec = "mp2";
        Clip.Width = 1280;
        Clip.Height = 720;
        Clip.Seconds = Seconds;
        Clip.VideoBitRate = 4000000;
        std::string Error;
        if (!std::filesystem::exists(Clip.FileName) && !fixtures::WriteTestClip(Clip, Error)) {
            std::fprintf(stderr, "%s: %s\n", Clip.FileName.c_str(), Error.c_str());
            return 1;
        }
        if (I) Tasks += ",\n";
        Tasks += "  {\"inputs\": [{\"file\": \"" + Clip.FileName +
                 "\", \"options\": \"-threads 1\"}],\n"
                 "   \"output\": {\"file\": \"" +
                 (Dir / ("out" + std::to_string(I) + ".avi")).string() +
                 "\", \"options\": \"-y -threads 1 -c:v mpeg4 -b:v 3M -c:a mp2\"}}";
    }
    const std::string JobFile = (Dir / "jobs.json").string();
    std::ofstream(JobFile) << "{\"tasks\": [\n" << Tasks << "]}\n";

    std::printf("corvane batch: %d transcodes of %.1f s of 1280x720 mpeg4 + mp2, %d runs each, best taken\n",
                Clips, Seconds, Runs);
    double Best[3] = {0, 1e9, 1e9};
    for (int Run = 0; Run < Runs; ++Run)
        for (int Parallel : {1, 2}) {
            const double T =
                TimedRun({"batch", JobFile, "--parallel", std::to_string(Parallel), "--overwrite"});
            if (T < 0) {
                std::fprintf(stderr, "corvane batch --parallel %d failed\n", Parallel);
                return 1;
            }
            std::printf("  --parallel %d: %.2f s\n", Parallel, T);
            Best[Parallel] = std::min(Best[Parallel], T);
        }
    std::printf("best: --parallel 1 %.2f s, --parallel 2 %.2f s, speed-up %.2f\n", Best[1], Best[2],
                Best[1] / Best[2]);
    return 0;
}
