// The encoder component with real runs of the engine on short fixtures.
#include <corvane/FFEncode.h>
#include <corvane/FFLoad.h>
#include <corvane/Threads.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "transcoder/FFmpegTask.h"

using namespace corvane;
using corvane::test::Fixture;
using corvane::test::TTempDir;

namespace {

class EncoderRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader.LoadLibs(EncoderLibraries)) << FFLoader.LastErrorText();
    }

    void SetUp() override {
        E.OnTerminate = [this](TObject*, const TTerminateInfo& Info) {
            EXPECT_TRUE(IsMainThread());
            std::lock_guard<std::mutex> Guard(Lock);
            Ends.push_back(Info);
        };
    }

    int Add(const std::string& Input, const std::string& InputOptions, const std::string& Output,
            const std::string& OutputOptions, TOutputOptions Out = {}) {
        TInputOptions In;
        In.FileOptions = InputOptions;
        const int Task = E.AddTask(Input, &In);
        EXPECT_GE(Task, 0) << E.LastErrorText();
        Out.FileOptions = OutputOptions;
        EXPECT_GE(E.SetOutput(Task, Output, &Out), 0) << E.LastErrorText();
        return Task;
    }
    bool BatchEnded() {
        std::lock_guard<std::mutex> Guard(Lock);
        return !Ends.empty() && Ends.back().TaskIndex == -1;
    }
    // The duration an output file describes itself with, in µs (-1: it cannot be read).
    static int64_t DurationOf(const std::string& File) {
        TVEZorovar Reader;
        if (Reader.AddTask(File) < 0) return -1;
        return Reader.Decoders(0, 0)->FormatContext()->duration;
    }

    TTempDir Dir;
    std::mutex Lock;
    std::vector<TTerminateInfo> Ends;
    TVEZorovar E;
};

// Five tasks two at a time: each starts only when fewer than two run, in
// order; five ends, then the batch end.
TEST_F(EncoderRun, FiveTasksTwoAtATime) {
    std::mutex SeenLock;
    std::vector<int> FirstSeen;
    std::atomic<int> MostRunning{0};
    E.OnFrameInputHook = [&](TObject*, PFrameHookInfo Info) {
        int Running = 0;
        for (int I = 0; I < E.TaskCount(); ++I) Running += E.Tasks().Items(I)->Running;
        if (Running > MostRunning) MostRunning = Running;
        std::lock_guard<std::mutex> Guard(SeenLock);
        if (std::find(FirstSeen.begin(), FirstSeen.end(), Info->TaskIndex) == FirstSeen.end())
            FirstSeen.push_back(Info->TaskIndex);
    };
    TOutputOptions Hooked;
    Hooked.FrameInputHook = true;
    for (int I = 0; I < 5; ++I)
        Add(Fixture("vga.mkv"), "", Dir / ("out" + std::to_string(I) + ".mkv"), "-c:v mpeg4 -an", Hooked);
    E.Start(2);
    ASSERT_TRUE(MainThreadWait([&] { return BatchEnded(); }, 60000));
    std::set<int> Tasks;
    for (size_t I = 0; I < Ends.size(); ++I) {
        SCOPED_TRACE(I);
        EXPECT_TRUE(Ends[I].Completed);
        EXPECT_FALSE(Ends[I].Failed) << Ends[I].FailureText;
        if (I < 5) Tasks.insert(Ends[I].TaskIndex);
    }
    EXPECT_EQ(Ends.size(), 6u);
    EXPECT_EQ(Tasks, (std::set<int>{0, 1, 2, 3, 4}));
    EXPECT_LE(MostRunning, 2);
    EXPECT_EQ(FirstSeen.size(), 5u);
    for (int I = 0; I < 5; ++I) EXPECT_GT(DurationOf(Dir / ("out" + std::to_string(I) + ".mkv")), 0);
}

// A paused task that is stopped runs to its end: not completed, its file
// finished with its trailer (it knows its duration).
TEST_F(EncoderRun, StopWhilePausedWritesTheTrailer) {
    const std::string Output = Dir / "out.mkv";
    std::atomic<int> Progress{0};
    E.OnProgress = [&](TObject*, PProgressInfo) { ++Progress; };
    E.SetProgressInterval(100);
    Add(Fixture("clip.mkv"), "-re", Output, "-c:v mpeg4 -c:a mp2");
    E.Start(1);
    ASSERT_TRUE(MainThreadWait([&] { return Progress >= 2; }, 20000));
    E.Pause();
    MainThreadWait([] { return false; }, 300);
    const int Held = Progress;
    MainThreadWait([] { return false; }, 300);
    EXPECT_EQ(Progress, Held);
    E.Stop(true);
    ASSERT_TRUE(MainThreadWait([&] { return BatchEnded(); }, 20000));
    ASSERT_EQ(Ends.size(), 2u);
    EXPECT_FALSE(Ends[0].Completed);
    EXPECT_FALSE(Ends[0].Failed) << Ends[0].FailureText;
    const int64_t Duration = DurationOf(Output);
    EXPECT_GT(Duration, 0);
    EXPECT_LT(Duration, 1900000);
}

// Destroying the component while a task runs stops it first; the output is finished.
TEST_F(EncoderRun, DestroyingWhileRunning) {
    const std::string Output = Dir / "out.mkv";
    {
        TVEZorovar Running;
        std::atomic<int> Progress{0};
        Running.SetProgressInterval(100);
        Running.OnProgress = [&](TObject*, PProgressInfo) { ++Progress; };
        TInputOptions In;
        In.FileOptions = "-re";
        ASSERT_EQ(Running.AddTask(Fixture("clip.mkv"), &In), 0);
        ASSERT_GE(Running.SetOutput(0, Output), 0) << Running.LastErrorText();
        Running.Start(1);
        ASSERT_TRUE(MainThreadWait([&] { return Progress >= 1; }, 20000));
    }
    EXPECT_GT(DurationOf(Output), 0);
}

// A task that fails leaves no file behind: neither its output nor a
// temporary one, and a file of that name that was there stays as it was.
TEST_F(EncoderRun, FailedTaskLeavesNoFileBehind) {
    for (const bool Older : {false, true}) {
        SCOPED_TRACE(Older ? "older file" : "no file");
        Ends.clear();
        E.ClearTasks();
        const std::string Output = Dir / "out.flac";
        if (Older) test::WriteWholeFile(Output, "older");
        Add(Fixture("tone.wav"), "", Output, "-c:a flac -compression_level 99");
        E.Start(0);
        ASSERT_EQ(Ends.size(), 2u);
        EXPECT_TRUE(Ends[0].Failed);
        EXPECT_NE(Ends[0].FailureText.find("transcode_init() error"), std::string::npos)
            << Ends[0].FailureText;
        EXPECT_EQ(std::filesystem::exists(Output), Older);
        if (Older) {
            EXPECT_EQ(test::ReadWholeFile(Output), "older");
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), Older ? 1 : 0);
    }
}

// Deferred setup: nothing is opened until a task is about to run; a task
// whose files cannot be opened fails alone with its reason, the others run.
TEST_F(EncoderRun, DeferredSetupOpensEachTaskWhenItRuns) {
    E.SetDeferredSetup(true);
    Add(Fixture("tone.wav"), "", Dir / "a.wav", "");
    Add(Dir / "missing.wav", "", Dir / "b.wav", "");
    Add(Fixture("tone.wav"), "", Dir / "c.wav", "-ar 0");
    // The indexes are those the files will have once opened.
    TInputOptions First, Second;
    First.FileOptions = "-t 0.5";
    Second.FileOptions = "-t 0.25";
    EXPECT_EQ(E.AddTask(Fixture("tone.wav"), &First), 3);
    EXPECT_EQ(E.AddInput(3, Fixture("tone.wav"), &Second), 1);
    EXPECT_EQ(Second.FileName, Fixture("tone.wav"));
    TOutputOptions Joined;
    Joined.Join = true;
    EXPECT_EQ(E.SetOutput(3, Dir / "d.wav", &Joined), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 0);  // nothing opened

    E.Start(2);
    ASSERT_TRUE(MainThreadWait([&] { return BatchEnded(); }, 30000));
    ASSERT_EQ(Ends.size(), 5u);
    std::vector<TTerminateInfo> ByTask(4);
    for (const TTerminateInfo& End : Ends)
        if (End.TaskIndex >= 0) ByTask[size_t(End.TaskIndex)] = End;
    EXPECT_TRUE(ByTask[0].Completed);
    EXPECT_TRUE(ByTask[1].Failed);
    EXPECT_EQ(ByTask[1].FailureText, Dir / "missing.wav: No such file or directory");
    EXPECT_TRUE(ByTask[2].Failed);
    EXPECT_EQ(ByTask[2].FailureText, "-ar 0: the sample rate must be more than 0");
    EXPECT_TRUE(ByTask[3].Completed) << ByTask[3].FailureText;
    EXPECT_TRUE(std::filesystem::exists(Dir / "a.wav"));
    EXPECT_FALSE(std::filesystem::exists(Dir / "b.wav"));
    EXPECT_FALSE(std::filesystem::exists(Dir / "c.wav"));
    EXPECT_NEAR(double(DurationOf(Dir / "d.wav")), 0.75e6, 0.02e6);
}

// Tasks delivering progress to the main thread while it stops them (run under the thread checker).
TEST_F(EncoderRun, StopWhileProgressIsDelivered) {
    std::atomic<int> Progress{0};
    E.SetProgressInterval(100);
    E.OnProgress = [&](TObject*, PProgressInfo) { ++Progress; };
    for (int I = 0; I < 2; ++I)
        Add(Fixture("clip.mkv"), "-re", Dir / ("out" + std::to_string(I) + ".mkv"), "");
    E.Start(2);
    ASSERT_TRUE(MainThreadWait([&] { return Progress >= 3; }, 20000));
    E.Stop(true);
    ASSERT_TRUE(MainThreadWait([&] { return BatchEnded(); }, 20000));
    EXPECT_EQ(Ends.size(), 3u);
}

}  // namespace
