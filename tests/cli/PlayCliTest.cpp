// corvane play: from a shell to the end of a clip, with a bad file, cut short
// by its play range or by Ctrl-C, and with wrong arguments.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "cli/CliRun.h"

using namespace corvane::test;

namespace {

// No display and no sound card needed: SDL's dummy display, sound into a file at the pace of real time.
std::map<std::string, std::string> Drivers(const TTempDir& Dir) {
    return {{"SDL_VIDEODRIVER", "dummy"},
            {"SDL_AUDIODRIVER", "disk"},
            {"SDL_DISKAUDIOFILE", Dir / "sound.raw"},
            {"SDL_DISKAUDIODELAY", "46"}};
}

double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

}  // namespace

TEST(CliPlay, PlaysToTheEndOrForItsDuration) {
    TTempDir Dir;
    struct TCase {
        std::vector<std::string> Arguments;
        double Lasts;  // seconds of playing
    };
    const TCase Cases[] = {
        {{"play", Fixture("clip.mp4")}, 2.0},
        {{"play", Fixture("index.mkv"), "--start", "1", "--duration", "1", "--volume", "64"}, 1.0},
        {{"play", Fixture("audio.wav"), "--size", "320x200"}, 1.0},
        {{"play", Fixture("clip.mkv"), "--no-audio", "--vf", "hflip"}, 2.0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Arguments[1]);
        const auto Start = std::chrono::steady_clock::now();
        const TRun Run = Corvane(C.Arguments, Drivers(Dir));
        EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
        // Not before the medium was played, and soon after: the program's own
        // start and end (loading the libraries, more under a sanitizer or a
        // loaded machine) come on top.
        const double Took = Seconds(Start);
        EXPECT_GE(Took, C.Lasts - 0.1);
        EXPECT_LE(Took, C.Lasts + 2.5);
    }
}

TEST(CliPlay, BadFileFailsWithTheReason) {
    TTempDir Dir;
    const std::string Missing = Dir / "missing.mkv";
    const TRun Run = Corvane({"play", Missing}, Drivers(Dir));
    EXPECT_EQ(Run.ExitCode, 1);
    EXPECT_EQ(Run.Err, Missing + ": No such file or directory\n");
}

TEST(CliPlay, WrongArgumentsAreUsageErrors) {
    TTempDir Dir;
    for (const std::vector<std::string>& Arguments :
         {std::vector<std::string>{"play", Fixture("clip.mp4"), "--volume", "200"},
          {"play", Fixture("clip.mp4"), "--size", "wide"},
          {"play", Fixture("clip.mp4"), "--start", "-1"},
          {"play"}}) {
        const TRun Run = Corvane(Arguments, Drivers(Dir));
        EXPECT_EQ(Run.ExitCode, 2) << Arguments.back() << ": " << Run.Err;
    }
}

TEST(CliPlay, CtrlCStops) {
    TTempDir Dir;
    const auto Start = std::chrono::steady_clock::now();
    const TRun Run =
        Corvane({"play", Fixture("index.mkv")}, Drivers(Dir), [](pid_t Child, const std::string&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            ::kill(Child, SIGINT);
        });
    EXPECT_EQ(Run.ExitCode, 130) << Run.Err;
    EXPECT_LT(Seconds(Start), 2.5);
}
