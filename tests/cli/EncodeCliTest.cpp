// corvane transcode and corvane batch, end to end on short fixtures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CliRun.h"
#include "TestSupport.h"

using namespace corvane::test;

namespace {

// How many lines of Text contain Part.
int CountLines(const std::string& Text, const std::string& Part) {
    int Count = 0;
    // Takes one line per round, without its newline. A line counts once however often Part is in
    // it: "a\nab\nb" with "a" gives 2. A newline at the end adds no empty line.
    for (size_t Start = 0; Start < Text.size();) {
        size_t End = Text.find('\n', Start);
        // The last line may lack a newline; End + 1 then lies past the end and stops the loop.
        if (End == std::string::npos) End = Text.size();
        if (Text.substr(Start, End - Start).find(Part) != std::string::npos) ++Count;
        Start = End + 1;
    }
    return Count;
}

// The description corvane probe gives of a file ("" when it cannot be opened).
std::string Probe(const std::string& File) {
    const TRun Run = Corvane({"probe", File});
    // A failed probe becomes an empty text, so a search for any expected part of the description
    // fails in the calling test.
    return Run.ExitCode == 0 ? Run.Out : "";
}

TEST(CliTranscode, OneTaskWithProgressLines) {
    TTempDir Dir;
    const std::string Output = Dir / "out.mkv";
    const TRun Run = Corvane(
        {"transcode", "-i", Fixture("clip.avi"), "-o", Output, "--oopts", "-c:v mpeg4 -q:v 5 -c:a mp2"});
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    // Progress and outcome go to standard error; standard output stays empty.
    EXPECT_EQ(Run.Out, "");
    // Standard error is not a terminal: plain lines, the last report and the outcome.
    EXPECT_GE(CountLines(Run.Err, "time=00:00:02/00:00:02 frame=50 "), 1) << Run.Err;
    // ": done\n" is 7 characters, so this cuts off exactly the output name and the outcome, which
    // must be the very last thing printed.
    EXPECT_EQ(Run.Err.substr(Run.Err.size() - Output.size() - 7), Output + ": done\n") << Run.Err;
    const std::string Description = Probe(Output);
    EXPECT_NE(Description.find("Video: mpeg4"), std::string::npos) << Description;
    EXPECT_NE(Description.find("Audio: mp2"), std::string::npos) << Description;
}

// --iopts belongs to the -i before it. Applied to both inputs, -ss 0.5 would leave 1 s, and
// applied to neither 2 s, so 1.5 s shows that only the first was cut.
TEST(CliTranscode, InputsJoinedWithTheirOwnOptions) {
    TTempDir Dir;
    const std::string Output = Dir / "joined.wav";
    // The first input from 0.5 s on, the second whole: 0.5 + 1 s of sound.
    const TRun Run = Corvane({"transcode", "-i", Fixture("tone.wav"), "--iopts", "-ss 0.5", "-i",
                              Fixture("tone.wav"), "-o", Output, "--join"});
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    const std::string Description = Probe(Output);
    EXPECT_NE(Description.find("Duration: 00:00:01.5"), std::string::npos) << Description;
}

// Every input of a join is open from the start: more inputs than the soft
// open-file limit (here 64; the usual default is 1,024) still join.
TEST(CliTranscode, AJoinOfMoreInputsThanTheOpenFileLimit) {
    TTempDir Dir;
    std::vector<std::string> Arguments = {"transcode"};
    // 80 inputs of 0.05 s make the 4.0 s expected below. With 80 files against a limit of 64, the
    // join cannot have them all open unless the program deals with the limit itself.
    for (int I = 0; I < 80; ++I) {
        const std::string Input = Dir / ("in" + std::to_string(I) + ".wav");
        WriteWav(Input, 1, 50);
        Arguments.insert(Arguments.end(), {"-i", Input});
    }
    const std::string Output = Dir / "joined.wav";
    Arguments.insert(Arguments.end(), {"-o", Output, "--join"});
    // The function runs in the child after the fork, so the test process keeps its own limit. A
    // resource limit outlasts execv and so holds for the program.
    const TRun Run = Corvane(Arguments, {}, {}, [] {
        rlimit Limit{};
        ::getrlimit(RLIMIT_NOFILE, &Limit);
        // Only the soft limit goes down. The hard limit stays as read, which leaves the program
        // room to raise the soft one again.
        Limit.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &Limit);
    });
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    const std::string Description = Probe(Output);
    EXPECT_NE(Description.find("Duration: 00:00:04.0"), std::string::npos) << Description;
}

TEST(CliTranscode, SetupFailuresAndUsage) {
    TTempDir Dir;
    {
        const TRun Run = Corvane({"transcode", "-i", Dir / "missing.wav", "-o", Dir / "out.wav"});
        EXPECT_EQ(Run.ExitCode, 1);
        EXPECT_EQ(Run.Err, Dir / "missing.wav: No such file or directory\n");
        // A setup that fails must not leave an output file behind, not even an empty one.
        EXPECT_FALSE(std::filesystem::exists(Dir / "out.wav"));
    }
    {
        // Strict by default: an unknown option ends the setup; --no-strict goes on without it.
        const std::vector<std::string> Arguments = {"transcode",   "-i",      Fixture("tone.wav"), "-o",
                                                    Dir / "o.wav", "--oopts", "-no_such_option 1"};
        const TRun Strict = Corvane(Arguments);
        EXPECT_EQ(Strict.ExitCode, 1);
        EXPECT_NE(Strict.Err.find("no_such_option"), std::string::npos) << Strict.Err;
        EXPECT_FALSE(std::filesystem::exists(Dir / "o.wav"));
        std::vector<std::string> Lenient = Arguments;
        // Goes in right after "transcode", so the flag is read as an option of that command; the
        // rest of the line is the same as in the strict run.
        Lenient.insert(Lenient.begin() + 1, "--no-strict");
        const TRun Run = Corvane(Lenient);
        EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
        EXPECT_TRUE(std::filesystem::exists(Dir / "o.wav"));
    }
    // In turn: no input, no output, --iopts before any -i it could belong to, and two --iopts for
    // the same input.
    const std::vector<std::vector<std::string>> Usage = {
        {"transcode", "-o", Dir / "o.wav"},
        {"transcode", "-i", Fixture("tone.wav")},
        {"transcode", "--iopts", "-ss 1", "-i", Fixture("tone.wav"), "-o", Dir / "o.wav"},
        {"transcode", "-i", Fixture("tone.wav"), "--iopts", "-ss 1", "--iopts", "-t 1", "-o", Dir / "o.wav"},
    };
    for (const auto& Arguments : Usage) {
        const TRun Run = Corvane(Arguments);
        EXPECT_EQ(Run.ExitCode, 2) << ::testing::PrintToString(Arguments);
        EXPECT_NE(Run.Err, "");
    }
}

// A task that fails while it runs: its failure text on standard error, exit 1.
TEST(CliTranscode, RunFailure) {
    TTempDir Dir;
    const TRun Run = Corvane({"transcode", "-i", Fixture("tone.wav"), "-o", Dir / "out.flac", "--oopts",
                              "-c:a flac -compression_level 99"});
    EXPECT_EQ(Run.ExitCode, 1) << Run.Err;
    // "failed: " after the output name marks a task that had started; a missing input is reported
    // above under the input's name without it. The reason that follows is left open.
    EXPECT_NE(Run.Err.find(Dir / "out.flac: failed: "), std::string::npos) << Run.Err;
}

// Ctrl-C stops the task cleanly: the output is finished (its trailer
// written, so it describes itself with a duration) and the exit code says so.
TEST(CliTranscode, CtrlCStopsCleanly) {
    TTempDir Dir;
    const std::string Output = Dir / "out.mkv";
    // -re reads the input at its own playing speed, so the short clip is still running when the
    // signal comes. The wait for a progress line lasts at most 1000 × 10 ms = 10 s, and then the
    // signal is sent anyway. Corvane collects the child only after this function returns, so the
    // process id is still the child's.
    const TRun Run = Corvane(
        {"transcode", "-i", Fixture("clip.mkv"), "--iopts", "-re", "-o", Output, "--oopts",
         "-c:v mpeg4 -c:a mp2"},
        {}, [](pid_t Child, const std::string& ErrFile) {
            // Interrupt once the first progress line is out.
            for (int I = 0; I < 1000 && ReadWholeFile(ErrFile).find("time=") == std::string::npos; ++I)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::kill(Child, SIGINT);
        });
    // 130 is 128 + SIGINT (2). Corvane reports the same number for a child that the signal killed
    // outright, so the "stopped" line and the readable output are what prove an orderly end.
    EXPECT_EQ(Run.ExitCode, 130) << Run.Err;
    EXPECT_NE(Run.Err.find(Output + ": stopped\n"), std::string::npos) << Run.Err;
    const std::string Description = Probe(Output);
    // Matches any duration under ten seconds but not "N/A", which an output without a known
    // duration would show.
    EXPECT_NE(Description.find("Duration: 00:00:0"), std::string::npos) << Description;
    EXPECT_EQ(Description.find("Duration: 00:00:02"), std::string::npos) << Description;  // not whole
}

TEST(CliBatch, TasksRunTwoAtATime) {
    TTempDir Dir;
    std::string Tasks;
    for (int I = 0; I < 3; ++I) {
        // JSON allows no comma after the last entry, so each comma goes in front of a task, from
        // the second on.
        if (I) Tasks += ",";
        Tasks += R"({"inputs": [{"file": ")" + Fixture("tone.wav") + R"("}], )" + R"("output": {"file": ")" +
                 Dir / ("out" + std::to_string(I) + ".wav") + R"(", "options": "-t 0.5"}})";
    }
    WriteWholeFile(Dir / "jobs.json", R"({"tasks": [)" + Tasks + "]}");
    const TRun Run = Corvane({"batch", Dir / "jobs.json", "--parallel", "2"});
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    for (int I = 0; I < 3; ++I) {
        const std::string Output = Dir / ("out" + std::to_string(I) + ".wav");
        // The label is the task's place in the job file, counted from 1. With two tasks at a time
        // the outcome lines may come in any order, so each is looked for by itself, and must
        // appear exactly once.
        EXPECT_EQ(CountLines(Run.Err, "[" + std::to_string(I + 1) + "/3] " + Output + ": done"), 1)
            << Run.Err;
        EXPECT_NE(Probe(Output).find("Duration: 00:00:00.5"), std::string::npos);
    }
}

// One task that fails sets the exit code of the whole batch to 1, while the other still finishes
// and is reported as done.
TEST(CliBatch, AFailingTaskFailsTheBatch) {
    TTempDir Dir;
    WriteWholeFile(Dir / "jobs.json", R"({"tasks": [
        {"inputs": [{"file": ")" + Fixture("tone.wav") +
                                          R"("}], "output": {"file": ")" + Dir / "good.wav" + R"("}},
        {"inputs": [{"file": ")" + Fixture("tone.wav") +
                                          R"("}],
         "output": {"file": ")" + Dir / "bad.flac" +
                                          R"(", "options": "-c:a flac -compression_level 99"}}]})");
    const TRun Run = Corvane({"batch", Dir / "jobs.json"});
    EXPECT_EQ(Run.ExitCode, 1) << Run.Err;
    EXPECT_EQ(CountLines(Run.Err, "[1/2] " + Dir / "good.wav: done"), 1) << Run.Err;
    EXPECT_EQ(CountLines(Run.Err, "[2/2] " + Dir / "bad.flac: failed: "), 1) << Run.Err;
}

TEST(CliBatch, JobFileMistakesAreNamed) {
    TTempDir Dir;
    const std::string Tone = Fixture("tone.wav");
    // Error is the start of the message after the file name. It gives the path to the faulty
    // value, with list places counted from 0, unlike the task labels, which count from 1. In the
    // first case the text is 11 characters long, so the parser stops at column 12, just past its
    // end.
    const struct {
        std::string Content, Error;
    } Cases[] = {
        {"{\"tasks\": [", "parse error at line 1, column 12: syntax error while parsing value"},
        {"[]", "the job file: expected an object"},
        {"{}", "the job file: \"tasks\" is missing"},
        {R"({"tasks": []})", "tasks: expected a list that is not empty"},
        {R"({"tasks": [{"inputs": [], "output": {"file": "o.wav"}}]})",
         "tasks[0].inputs: expected a list that is not empty"},
        {R"({"tasks": [{"inputs": [{"file": 3}], "output": {"file": "o.wav"}}]})",
         "tasks[0].inputs[0].file: expected a text"},
        {R"({"tasks": [{"inputs": [{"file": "a"}]}]})", "tasks[0]: \"output\" is missing"},
        {R"({"tasks": [{"inputs": [{"file": "a"}], "output": {"file": "o.wav", "optoins": ""}}]})",
         "tasks[0].output: unknown key \"optoins\""},
        {R"({"tasks": [{"inputs": [{"file": "a"}], "output": {"file": "o.wav", "join": "yes"}}]})",
         "tasks[0].output.join: expected true or false"},
    };
    for (const auto& C : Cases) {
        WriteWholeFile(Dir / "jobs.json", C.Content);
        const TRun Run = Corvane({"batch", Dir / "jobs.json"});
        // A mistake inside the job file is a failed input (1), not a usage error (2).
        EXPECT_EQ(Run.ExitCode, 1) << C.Content;
        // Only the beginning is compared, so whatever detail the parser adds after it is left
        // open.
        EXPECT_EQ(Run.Err.rfind(Dir / "jobs.json: " + C.Error, 0), 0u) << Run.Err;
    }
    EXPECT_EQ(Corvane({"batch", Dir / "none.json"}).Err,
              Dir / "none.json: cannot be read: No such file or directory\n");
    // A setup failure names its task, which fails alone.
    WriteWholeFile(Dir / "jobs.json", R"({"tasks": [{"inputs": [{"file": ")" + Tone +
                                          R"("}], "output": {"file": ")" + Dir / "a.wav" +
                                          R"("}}, {"inputs": [{"file": ")" + Dir / "missing.wav" +
                                          R"("}], "output": {"file": ")" + Dir / "b.wav" + R"("}}]})");
    // The job file itself is well formed, so the missing input comes to light only when the second
    // task is set up. The message names both the output that fails and the input at fault.
    const TRun Setup = Corvane({"batch", Dir / "jobs.json"});
    EXPECT_EQ(Setup.ExitCode, 1);
    EXPECT_EQ(CountLines(Setup.Err,
                         "[2/2] " + Dir / "b.wav: failed: " + Dir / "missing.wav: No such file or directory"),
              1)
        << Setup.Err;
    EXPECT_TRUE(std::filesystem::exists(Dir / "a.wav"));
    EXPECT_FALSE(std::filesystem::exists(Dir / "b.wav"));
    // The same job file ends with 1 above, so the 2 here can only come from the count of 0 being
    // refused.
    EXPECT_EQ(Corvane({"batch", Dir / "jobs.json", "--parallel", "0"}).ExitCode, 2);
}

}  // namespace
