// The life of a task: start in the caller's thread or in a worker, the end
// announcement, stop, pause, destruction and the clean-up after a run. The
// run itself is a loop the test steers (FakeRunTask.h).
#include <corvane/Threads.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "EngineFixture.h"
#include "TestSupport.h"
#include "base/AVFormatStubs.h"
#include "support/FakeRunTask.h"

using namespace corvane;
using namespace corvane::testing;
using corvane::test::Fixture;
using corvane::test::TTempDir;

namespace {

// The threads of this process now. A thread is made and joined first: the
// sanitizers start a thread of their own with the first thread of the process.
int ThreadCount() {
    std::thread([] {}).join();
    int N = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/task")) ++N;
    return N;
}

class TaskLife : public EngineTest {
  protected:
    // A task reading the tone fixture, writing Output (none when empty).
    std::unique_ptr<TFakeRunTask> NewTask(const std::string& Output) {
        auto Task = std::make_unique<TFakeRunTask>();
        Task->BuildOptionTable();
        {
            TFileOptionScope Scope(*Task);
            EXPECT_GE(Task->OpenInputFile(Scope.Context(), "", Fixture("tone.wav"), ""), 0)
                << Task->LastErrorText;
        }
        if (!Output.empty()) {
            TFileOptionScope Scope(*Task);
            EXPECT_GE(Task->OpenOutputFile(Scope.Context(), "", false, Output, ""), 0) << Task->LastErrorText;
        }
        Task->OnTaskTerminate = [this](TObject*) {
            ++Ends;
            EndThread = CurrentThreadID();
        };
        return Task;
    }

    // Starts the task in a worker and waits until the run has ended.
    void RunAsync(TFakeRunTask& Task) {
        TConvertThread* Thread = Task.Start(true);
        ASSERT_NE(Thread, nullptr);
        Thread->Resume();
        ASSERT_TRUE(MainThreadWait([&] { return Task.ThreadDone->IsSet(); }, 10000));
    }

    TTempDir Dir;
    std::atomic<int> Ends{0};
    std::atomic<TThreadID> EndThread{0};
};

TEST_F(TaskLife, StartWithoutAnOutputOrAnInputEndsAtOnce) {
    // No output.
    std::unique_ptr<TFakeRunTask> Task = NewTask("");
    EXPECT_EQ(Task->Start(true), nullptr);
    EXPECT_TRUE(Task->Failed);
    EXPECT_EQ(Task->FailureText, "At least one output file must be specified");
    EXPECT_EQ(Ends, 1);
    EXPECT_EQ(EndThread, CurrentThreadID());
    EXPECT_TRUE(Task->Terminated);
    EXPECT_FALSE(Task->Running);
    EXPECT_EQ(Task->InputFiles.Count(), 0);  // cleaned up
    EXPECT_EQ(Task->Start(false), nullptr);  // a task ends once
    EXPECT_EQ(Ends, 1);
    EXPECT_EQ(Task->RoundsRun, 0);

    // An output but no input.
    TFakeRunTask Bare;
    Bare.OutputFiles.Append(Bare.NewRecord<TOutputFile>());
    int BareEnds = 0;
    Bare.OnTaskTerminate = [&](TObject*) { ++BareEnds; };
    EXPECT_EQ(Bare.Start(false), nullptr);
    EXPECT_EQ(Bare.FailureText, "At least one input file must be specified");
    EXPECT_EQ(BareEnds, 1);
}

TEST_F(TaskLife, RunsInTheCallersThreadOrInAWorker) {
    for (const bool Async : {false, true}) {
        SCOPED_TRACE(Async ? "worker" : "caller's thread");
        Ends = 0;
        std::unique_ptr<TFakeRunTask> Task = NewTask(Dir / "out.wav");
        if (Async) {
            RunAsync(*Task);
            EXPECT_NE(EndThread, CurrentThreadID());
            EXPECT_FALSE(Task->RanInMainThread);
        } else {
            EXPECT_EQ(Task->Start(false), nullptr);
            EXPECT_EQ(EndThread, CurrentThreadID());
            EXPECT_TRUE(Task->RanInMainThread);
        }
        EXPECT_EQ(Ends, 1);
        EXPECT_TRUE(Task->Completed);
        EXPECT_FALSE(Task->Failed);
        EXPECT_EQ(Task->RoundsRun, 3);
        EXPECT_TRUE(Task->Terminated);
        EXPECT_EQ(Task->WorkerThread.load(), nullptr);
        EXPECT_EQ(Task->Start(true), nullptr);  // a task runs once
        EXPECT_EQ(Task->RoundsRun, 3);
    }
}

// An output is written under a temporary name and takes its name when the
// run finishes it; one that received nothing never appears. The records go
// after the run, and no temporary file stays behind.
TEST_F(TaskLife, OutputsAppearWhenTheRunFinishesThem) {
    for (const bool Written : {false, true}) {
        SCOPED_TRACE(Written ? "written" : "empty");
        const std::string Output = Dir / (Written ? "written.wav" : "empty.wav");
        std::unique_ptr<TFakeRunTask> Task = NewTask(Output);
        ASSERT_FALSE(std::filesystem::exists(Output));
        ASSERT_TRUE(std::filesystem::exists(Task->OutputFiles[0]->Place.TempPath));
        if (Written) {
            AVIOContext* Pb = Task->OutputFiles[0]->Ctx->pb;
            ASSERT_NE(Pb, nullptr);
            av::avio_write(Pb, reinterpret_cast<const unsigned char*>("RIFF"), 4);
        }
        Task->FinishOutputs = true;
        RunAsync(*Task);
        EXPECT_EQ(Task->OutputFiles.Count(), 0);
        EXPECT_EQ(Task->InputFiles.Count(), 0);
        EXPECT_EQ(Task->InputStreams.Count(), 0);
        EXPECT_EQ(std::filesystem::exists(Output), Written);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), Written ? 1 : 0);
    }
}

TEST_F(TaskLife, AFailingRunIsAnnouncedAndCleanedUp) {
    const std::string Output = Dir / "out.wav";
    std::unique_ptr<TFakeRunTask> Task = NewTask(Output);
    Task->FailWith = "Something broke";
    RunAsync(*Task);
    EXPECT_TRUE(Task->Failed);
    EXPECT_EQ(Task->FailureText, "Something broke");
    EXPECT_EQ(Ends, 1);
    EXPECT_FALSE(std::filesystem::exists(Output));
}

TEST_F(TaskLife, StopTaskBeforeStartAnnouncesFromAThreadOfItsOwn) {
    const int Threads = ThreadCount();
    std::unique_ptr<TFakeRunTask> Task = NewTask(Dir / "out.wav");
    Task->StopTask(true);
    EXPECT_EQ(Ends, 1);  // announced before StopTask returned
    EXPECT_NE(EndThread, CurrentThreadID());
    EXPECT_TRUE(Task->Terminated);
    EXPECT_FALSE(Task->Completed);
    EXPECT_FALSE(Task->Failed);
    Task->StopTask(true);
    EXPECT_EQ(Task->Start(true), nullptr);
    EXPECT_EQ(Ends, 1);
    EXPECT_EQ(Task->RoundsRun, 0);
    Task.reset();
    EXPECT_EQ(ThreadCount(), Threads);  // the announcing thread was joined
}

TEST_F(TaskLife, PauseHoldsTheWorkerUntilResumeOrStop) {
    std::unique_ptr<TFakeRunTask> Task = NewTask(Dir / "out.wav");
    Task->Rounds = 1 << 30;
    Task->RoundMicroseconds = 1000;
    Task->Start(true)->Resume();
    ASSERT_TRUE(MainThreadWait([&] { return Task->RoundsRun > 3; }, 10000));

    Task->SuspendWorker();
    EXPECT_TRUE(Task->WorkerSuspended());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the round under way ends
    const int Held = Task->RoundsRun;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(Task->RoundsRun, Held);

    Task->ResumeWorker();
    ASSERT_TRUE(MainThreadWait([&] { return Task->RoundsRun > Held + 3; }, 10000));

    // Stopping a paused task lets it run to its end, not completed.
    Task->SuspendWorker();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Task->Stop(true);
    EXPECT_TRUE(Task->ThreadDone->IsSet());
    EXPECT_FALSE(Task->WorkerSuspended());
    EXPECT_FALSE(Task->Completed);
    EXPECT_EQ(Ends, 1);
}

TEST_F(TaskLife, DestroyingARunningTaskStopsItAndWaitsForItsWorker) {
    const int Threads = ThreadCount();
    TRunRecord Record;
    std::unique_ptr<TFakeRunTask> Task = NewTask(Dir / "out.wav");
    Task->Record = &Record;
    Task->Gate = std::make_shared<TEvent>();
    Task->Start(true)->Resume();
    ASSERT_TRUE(MainThreadWait([&] { return Task->RoundsRun > 0; }, 10000));
    Task.reset();
    EXPECT_TRUE(Record.Has("run 0 ends"));
    EXPECT_EQ(Ends, 1);
    EXPECT_EQ(Record.Running, 0);
    EXPECT_EQ(ThreadCount(), Threads);  // the worker was joined, not left to end on its own
}

// Stop(true) from the worker itself (a handler in the task's thread) and from
// the main thread while the worker waits for it: neither waits for ever.
TEST_F(TaskLife, StopWaitsNeitherForItselfNorForACallItRuns) {
    {
        SCOPED_TRACE("from the worker");
        std::unique_ptr<TFakeRunTask> Task = NewTask(Dir / "a.wav");
        Task->Rounds = 1 << 30;
        Task->OnProgress = [&](TObject*, int, int Frame, int, float, float, int64_t, int64_t, int64_t) {
            if (Frame == 2) Task->Stop(true);
        };
        RunAsync(*Task);
        EXPECT_EQ(Task->RoundsRun, 3);
        EXPECT_FALSE(Task->Completed);
    }
    {
        SCOPED_TRACE("from the main thread, in the worker's call");
        std::unique_ptr<TFakeRunTask> Task = NewTask(Dir / "b.wav");
        Task->Rounds = 1 << 30;
        std::atomic<int> InMain{0};
        Task->OnProgress = [&](TObject*, int, int Frame, int, float, float, int64_t, int64_t, int64_t) {
            Task->CallInMainThreadFor([&] {
                InMain += IsMainThread();
                if (Frame == 2) Task->Stop(true);
            });
        };
        RunAsync(*Task);
        EXPECT_EQ(InMain, 3);
        EXPECT_FALSE(Task->Completed);
    }
}

TEST_F(TaskLife, TaskList) {
    TFFmpegList List;
    TFFmpeg* A = new TFFmpeg;
    TFFmpeg* B = new TFFmpeg;
    EXPECT_EQ(List.Add(std::unique_ptr<TFFmpeg>(A)), 0);
    EXPECT_EQ(List.Add(std::unique_ptr<TFFmpeg>(B)), 1);
    EXPECT_EQ(List.IndexOf(B), 1);
    EXPECT_THROW(List.Items(2), std::out_of_range);

    B->SetPostFlagsLocked(pfPreviewBitmap);
    List.SetPreview(true);
    EXPECT_EQ(A->PostFlags(), pfPreviewWindow);
    EXPECT_EQ(B->PostFlags(), pfPreviewWindow | pfPreviewBitmap);
    List.SetPreviewBitmap(false);
    EXPECT_EQ(B->PostFlags(), pfPreviewWindow);
    List.SetPreview(false);
    EXPECT_EQ(B->PostFlags(), 0);

    List.Delete(0);
    EXPECT_EQ(List.Count(), 1);
    EXPECT_EQ(List.IndexOf(B), 0);
    EXPECT_EQ(List.IndexOf(A), -1);
    EXPECT_THROW(List.Delete(3), std::out_of_range);
}

TEST_F(TaskLife, StoredOptionRecords) {
    TFFmpeg Task;
    TInputOptions In;
    In.FileName = "a.mkv";
    In.FileOptions = "-ss 1";
    Task.StoreInputOptions(1, In);
    ASSERT_NE(Task.InputOption(1), nullptr);
    EXPECT_EQ(Task.InputOption(1)->FileOptions, "-ss 1");
    ASSERT_NE(Task.InputOption(0), nullptr);  // made empty on the way
    EXPECT_EQ(Task.InputOption(0)->FileName, "");
    Task.ClearInputOptions(1);
    EXPECT_EQ(Task.InputOption(1)->FileName, "");

    TOutputOptions Out;
    Out.VideoHookBitsPixel = 24;
    Out.Join = true;
    Task.StoreOutputOptions(0, Out);
    Task.ClearOutputOptions(0);
    EXPECT_EQ(Task.OutputOption(0)->VideoHookBitsPixel, 32);
    EXPECT_FALSE(Task.OutputOption(0)->Join);
    EXPECT_EQ(Task.OutputOption(5), nullptr);
}

}  // namespace
