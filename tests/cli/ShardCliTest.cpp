// corvane batch shared out over many machines: --shard K/N and the indexes of
// Kubernetes Indexed Jobs and Slurm job arrays; shards run side by side; a
// re-run with --skip-existing makes again only what a stop or a lost machine
// left unfinished.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CliRun.h"
#include "TestSupport.h"

using namespace corvane::test;

namespace {

// A job file of Count tasks, each converting one input into Dir/outN.mka the
// same way every time; task Slow reads its input at its own pace (2 s).
std::string JobFile(const TTempDir& Dir, int Count, int Slow = -1) {
    std::string Tasks;
    for (int I = 0; I < Count; ++I) {
        const bool Paced = I == Slow;
        Tasks += std::string(I ? "," : "") + R"({"inputs": [{"file": ")" +
                 Fixture(Paced ? "run.mkv" : "tone.wav") + R"(", "options": ")" + (Paced ? "-re" : "") +
                 R"("}], "output": {"file": ")" + Dir / ("out" + std::to_string(I) + ".mka") +
                 R"(", "options": "-vn -c:a mp2 -fflags +bitexact -flags:a +bitexact"}})";
    }
    WriteWholeFile(Dir / "jobs.json", R"({"tasks": [)" + Tasks + "]}");
    return Dir / "jobs.json";
}

// The tasks whose outputs are there.
std::set<int> Made(const TTempDir& Dir, int Count) {
    std::set<int> Tasks;
    for (int I = 0; I < Count; ++I)
        if (std::filesystem::exists(Dir / ("out" + std::to_string(I) + ".mka"))) Tasks.insert(I);
    return Tasks;
}

// The tasks a run says it finished.
std::multiset<int> Done(const std::string& Err) {
    std::multiset<int> Tasks;
    for (size_t At = 0; (At = Err.find("tasks[", At)) != std::string::npos; ++At) {
        const size_t Line = std::min(Err.find('\n', At), Err.size());
        if (Line >= 6 && Err.compare(Line - 6, 6, ": done") == 0) Tasks.insert(std::stoi(Err.substr(At + 6)));
    }
    return Tasks;
}

std::vector<std::string> MarksIn(const TTempDir& Dir) {
    std::vector<std::string> Marks;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
        if (Entry.path().extension() == ".unfinished") Marks.push_back(Entry.path().filename().string());
    return Marks;
}

}  // namespace

// Which tasks a shard runs, from --shard or from the scheduler's settings,
// and the settings that are refused before anything runs.
TEST(CliShard, ShardFromTheOptionOrTheScheduler) {
    const struct {
        std::vector<std::string> Options;
        std::map<std::string, std::string> Environment;
        std::set<int> Tasks;  // of five
        std::string Refused;  // the message when the shard is refused (exit 2)
    } Cases[] = {
        {{"--shard", "1/3"}, {}, {1, 4}, ""},
        {{"--shard", "0/1"}, {}, {0, 1, 2, 3, 4}, ""},
        {{"--shard", "6/9"}, {}, {}, ""},  // more shards than tasks
        {{"--shard-count", "3"}, {{"JOB_COMPLETION_INDEX", "2"}}, {2}, ""},
        {{}, {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_COUNT", "2"}}, {1, 3}, ""},
        // --array=1-5:2 numbers its three tasks 1, 3 and 5.
        {{},
         {{"SLURM_ARRAY_TASK_ID", "3"},
          {"SLURM_ARRAY_TASK_COUNT", "3"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_STEP", "2"}},
         {1, 4},
         ""},
        {{"--shard", "0/4"}, {{"JOB_COMPLETION_INDEX", "3"}}, {0, 4}, ""},  // the option wins
        {{"--shard", "3/3"}, {}, {}, "--shard 3/3: shard 3 is not one of the 3 shards (0 to 2)"},
        {{"--shard", "1/0"}, {}, {}, "--shard 1/0: the number of shards must be 1 or more"},
        {{"--shard", "one"}, {}, {}, "--shard one: expected K/N, as 0/3"},
        {{"--shard", "0/3", "--shard-count", "3"},
         {},
         {},
         "--shard-count goes with a scheduler's index, not with --shard K/N"},
        {{},
         {{"JOB_COMPLETION_INDEX", "0"}},
         {},
         "JOB_COMPLETION_INDEX is set (a Kubernetes Indexed Job): give the job's completions with "
         "--shard-count N"},
        {{"--shard-count", "2"},
         {{"JOB_COMPLETION_INDEX", "2"}},
         {},
         "JOB_COMPLETION_INDEX=2: shard 2 is not one of the 2 shards (0 to 1)"},
        {{"--shard-count", "2"},
         {},
         {},
         "--shard-count needs the index of a scheduler's job (JOB_COMPLETION_INDEX or SLURM_ARRAY_TASK_ID); "
         "without one give --shard K/N"},
        {{},
         {{"SLURM_ARRAY_TASK_ID", "1"}},
         {},
         "SLURM_ARRAY_TASK_ID is set but SLURM_ARRAY_TASK_COUNT is not: give --shard-count N"},
        {{},
         {{"SLURM_ARRAY_TASK_ID", "4"},
          {"SLURM_ARRAY_TASK_COUNT", "3"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_STEP", "2"}},
         {},
         "SLURM_ARRAY_TASK_ID=4: the array's tasks are not numbered 1, 3, 5 ...: give --shard K/N"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(::testing::PrintToString(C.Options) + " " + ::testing::PrintToString(C.Environment));
        TTempDir Dir;
        std::vector<std::string> Arguments{"batch", JobFile(Dir, 5)};
        Arguments.insert(Arguments.end(), C.Options.begin(), C.Options.end());
        // The scheduler's variables of the test's own environment do not count.
        std::map<std::string, std::string> Environment = C.Environment;
        for (const char* Name : {"JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT",
                                 "SLURM_ARRAY_TASK_MIN", "SLURM_ARRAY_TASK_STEP"})
            Environment.emplace(Name, "");
        const TRun Run = Corvane(Arguments, Environment, {}, [] {
            for (const char* Name : {"JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT",
                                     "SLURM_ARRAY_TASK_MIN", "SLURM_ARRAY_TASK_STEP"})
                if (const char* Value = std::getenv(Name); Value && !*Value) ::unsetenv(Name);
        });
        if (!C.Refused.empty()) {
            EXPECT_EQ(Run.ExitCode, 2);
            EXPECT_EQ(Run.Err, C.Refused + "\n");
        } else {
            EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
        }
        EXPECT_EQ(Made(Dir, 5), C.Tasks) << Run.Err;
        EXPECT_EQ(MarksIn(Dir), std::vector<std::string>{});
    }
}

// Three shards started side by side run every task exactly once, and write
// what one run of the whole job file writes, byte for byte.
TEST(CliShard, ThreeShardsMakeWhatOneRunMakes) {
    constexpr int Tasks = 7;
    TTempDir One, Three;
    const TRun Whole = Corvane({"batch", JobFile(One, Tasks)});
    ASSERT_EQ(Whole.ExitCode, 0) << Whole.Err;

    const std::string Job = JobFile(Three, Tasks);
    std::vector<TRun> Shards(3);
    std::vector<std::thread> Running;
    for (int K = 0; K < 3; ++K)
        Running.emplace_back([&, K] {
            Shards[size_t(K)] = Corvane({"batch", Job, "--shard", std::to_string(K) + "/3"});
        });
    for (std::thread& T : Running) T.join();
    std::multiset<int> Ran;
    for (int K = 0; K < 3; ++K) {
        EXPECT_EQ(Shards[size_t(K)].ExitCode, 0) << Shards[size_t(K)].Err;
        for (int T : Done(Shards[size_t(K)].Err)) {
            EXPECT_EQ(T % 3, K) << T;
            Ran.insert(T);
        }
    }
    EXPECT_EQ(Ran, (std::multiset<int>{0, 1, 2, 3, 4, 5, 6}));
    for (int I = 0; I < Tasks; ++I) {
        const std::string Name = "out" + std::to_string(I) + ".mka";
        const std::string Written = ReadWholeFile(Three / Name);
        EXPECT_GT(Written.size(), 10000u) << Name;
        EXPECT_TRUE(Written == ReadWholeFile(One / Name)) << Name;
    }
    EXPECT_EQ(MarksIn(Three), std::vector<std::string>{});
}

// A shard stopped by its scheduler (SIGTERM) keeps what it finished; the
// output it was writing is kept too but marked unfinished, and so are the
// outputs of the tasks it never began. A re-run with --skip-existing makes
// those again and leaves the complete ones alone, as it does a file a person
// put there; a lost machine's outputs, never published, are made again too.
TEST(CliShard, SkipExistingMakesAgainWhatWasLeftUnfinished) {
    TTempDir Dir;
    const std::string Job = JobFile(Dir, 4, 1);
    const TRun Stopped = Corvane({"batch", Job}, {}, [](pid_t Child, const std::string& ErrFile) {
        // Stopped while the paced task runs.
        for (int I = 0; I < 1000 && ReadWholeFile(ErrFile).find("out1.mka: ") == std::string::npos; ++I)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(Child, SIGTERM);
    });
    ASSERT_EQ(Stopped.ExitCode, 143) << Stopped.Err;
    EXPECT_EQ(Made(Dir, 4), (std::set<int>{0, 1}));
    // Only the output cut by the stop is marked: the tasks that never ran made nothing.
    EXPECT_EQ(MarksIn(Dir), std::vector<std::string>{".out1.mka.unfinished"});
    const std::string Cut = ReadWholeFile(Dir / "out1.mka");

    const TRun Again = Corvane({"batch", Job, "--skip-existing"});
    ASSERT_EQ(Again.ExitCode, 0) << Again.Err;
    EXPECT_NE(Again.Err.find("tasks[0] " + Dir / "out0.mka: skipped, the output is there and complete\n"),
              std::string::npos)
        << Again.Err;
    EXPECT_EQ(Again.Err.find("skipped", Again.Err.find("skipped") + 1), std::string::npos) << Again.Err;
    EXPECT_EQ(Made(Dir, 4), (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(MarksIn(Dir), std::vector<std::string>{});
    EXPECT_GT(ReadWholeFile(Dir / "out1.mka").size(), Cut.size() + 10000);

    // Nothing left to do: every task is skipped, and the run has succeeded.
    WriteWholeFile(Dir / "out2.mka", "a person's file");
    const TRun Nothing = Corvane({"batch", Job, "--skip-existing"});
    EXPECT_EQ(Nothing.ExitCode, 0) << Nothing.Err;
    EXPECT_EQ(ReadWholeFile(Dir / "out2.mka"), "a person's file");
    // Without --skip-existing the files are in the way, as ever.
    EXPECT_EQ(Corvane({"batch", Job}).ExitCode, 1);
}
