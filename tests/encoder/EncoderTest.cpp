// The encoder component's batches: tasks set up from real files, runs that the
// test steers (FakeRunTask.h), events delivered to a main thread that pumps.
#include <corvane/FFEncode.h>
#include <corvane/FFLoad.h>
#include <corvane/Threads.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "support/FakeRunTask.h"

using namespace corvane;
using namespace corvane::testing;
using corvane::test::Fixture;
using corvane::test::TTempDir;

namespace {

// The component with runs the test steers.
class TTestEncoder : public TVEZorovar {
  public:
    // Shuts down while this class is still whole: by the time the base destructor runs, Gates is
    // destroyed and a virtual call no longer reaches CreateTask.
    ~TTestEncoder() override { ShutDown(); }

    // Each new task gets the next gate (none past the end) and the settings below.
    std::vector<std::shared_ptr<TEvent>> Gates;
    // Not owned. The fixture points it at its own record, which outlives the encoder.
    TRunRecord* Record = nullptr;
    int Rounds = 3;
    unsigned RoundMicroseconds = 2000;

    // The unchecked cast relies on CreateTask handing out TFakeRunTask objects.
    TFakeRunTask* Task(int Index) { return static_cast<TFakeRunTask*>(Tasks().Items(Index)); }

  protected:
    // Gates and settings are copied into the task when it is made, so a test must set them before
    // it adds tasks; later changes leave existing tasks as they are.
    std::unique_ptr<TFFmpeg> CreateTask() override {
        auto T = std::make_unique<TFakeRunTask>();
        // Ids count the tasks made and are not reset, so they match the list indexes only as long
        // as no task has been dropped from the list.
        T->Id = FMade++;
        if (size_t(T->Id) < Gates.size()) T->Gate = Gates[T->Id];
        T->Record = Record;
        T->Rounds = Rounds;
        T->RoundMicroseconds = RoundMicroseconds;
        return T;
    }

  private:
    int FMade = 0;
};

class Encoder : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(FFLoader.LoadLibs(EncoderLibraries)) << FFLoader.LastErrorText();
    }

    // Some tests call this again to begin a pass with a fresh encoder. The assignment destroys the
    // previous encoder first, so whatever its shutdown leaves in Record and Ends is cleared
    // afterwards.
    void SetUp() override {
        E = std::make_unique<TTestEncoder>();
        Record.Clear();
        Ends.clear();
        E->Record = &Record;
        E->OnTerminate = [this](TObject* Sender, const TTerminateInfo& Info) {
            EXPECT_EQ(Sender, E.get());
            // With the setting off, handlers run in the tasks' own threads, so the thread is
            // checked only when it is on.
            if (E->TriggerEventInMainThread()) {
                EXPECT_TRUE(IsMainThread());
            }
            // Each end becomes one line of text that tests compare in order: index 2 with
            // Completed set gives "end 2 completed", a stopped task gives just "end 2", and a
            // negative index stands for the whole batch.
            std::string Line = Info.TaskIndex < 0 ? "batch" : "end " + std::to_string(Info.TaskIndex);
            if (Info.Completed) Line += " completed";
            if (Info.Failed) Line += " failed: " + Info.FailureText;
            // The handler may run in a task's thread while the main thread reads the lines.
            std::lock_guard<std::mutex> Guard(Lock);
            Ends.push_back(Line);
        };
    }

    // Tasks reading the tone fixture, each writing a file of its own.
    void AddTasks(int Count, int Gated = 0) {
        // The gates must be in place before the first AddTask, as CreateTask looks them up by id.
        // With Gated left at 0 the runs have no gate to wait for.
        for (int I = 0; I < Gated; ++I) E->Gates.push_back(std::make_shared<TEvent>());
        for (int I = 0; I < Count; ++I) {
            const int Index = E->AddTask(Fixture("tone.wav"));
            ASSERT_EQ(Index, I) << E->LastErrorText();
            ASSERT_GE(E->SetOutput(Index, Dir / ("out" + std::to_string(I) + ".wav")), 0)
                << E->LastErrorText();
        }
    }

    std::vector<std::string> TakeEnds() {
        std::lock_guard<std::mutex> Guard(Lock);
        return Ends;
    }
    // Matches the whole line, so "end 1" is not found when the task ended as "end 1 completed".
    bool Ended(const std::string& Line) {
        std::lock_guard<std::mutex> Guard(Lock);
        return std::find(Ends.begin(), Ends.end(), Line) != Ends.end();
    }
    // Looks at the last line only: an event that arrived after the batch end would make this false
    // and let the wait run out.
    bool BatchEnded() {
        std::lock_guard<std::mutex> Guard(Lock);
        return !Ends.empty() && Ends.back() == "batch completed";
    }
    // Pumps the main thread until the condition holds (at most 10 s).
    static bool Until(const std::function<bool()>& Done) { return MainThreadWait(Done, 10000); }
    // Pumps the main thread for a while.
    static void Pump(int Ms) {
        // The condition never holds, so the wait lasts its full time and gives an unwanted event
        // the chance to arrive.
        MainThreadWait([] { return false; }, Ms);
    }

    TTempDir Dir;
    TRunRecord Record;
    std::mutex Lock;
    std::vector<std::string> Ends;
    // Declared last and so destroyed first: its handler and tasks use the members above.
    std::unique_ptr<TTestEncoder> E;
};

// Every task has a gate of its own, so the test decides when each run ends.
TEST_F(Encoder, StartTwoRunsTwoAtATimeAndAnnouncesEveryEndThenTheBatch) {
    AddTasks(5, 5);
    E->Start(2);
    EXPECT_TRUE(E->Working());
    ASSERT_TRUE(Until([&] { return Record.Has("run 0") && Record.Has("run 1"); }));
    Pump(100);
    EXPECT_FALSE(Record.Has("run 2"));

    // The third starts when one of the two ends (here the second).
    E->Gates[1]->SetEvent();
    ASSERT_TRUE(Until([&] { return Record.Has("run 2"); }));
    EXPECT_TRUE(Record.Has("run 1 ends"));
    EXPECT_FALSE(Record.Has("run 0 ends"));
    // Opening one gate at a time and waiting for its end fixes the order of the lines. Once task 1
    // has ended, 0 and 2 run; the end of 0 lets 3 start, and the end of 2 lets 4 start.
    for (int Next : {0, 2, 3, 4}) {
        E->Gates[Next]->SetEvent();
        ASSERT_TRUE(Until([&] { return Ended("end " + std::to_string(Next) + " completed"); }));
    }
    ASSERT_TRUE(Until([&] { return BatchEnded(); }));
    // Leaves time for a surplus event, which the exact comparison below would show.
    Pump(50);
    EXPECT_EQ(TakeEnds(),
              (std::vector<std::string>{"end 1 completed", "end 0 completed", "end 2 completed",
                                        "end 3 completed", "end 4 completed", "batch completed"}));
    EXPECT_EQ(Record.MostRunning, 2);
    EXPECT_TRUE(E->AllTerminated());
    EXPECT_TRUE(E->Working());  // until ClearTasks
    E->ClearTasks();
    EXPECT_FALSE(E->Working());
    EXPECT_EQ(E->TaskCount(), 0);
}

// No gates here: the main thread is inside Start until the batch is over and could not open one.
// The ends are already recorded when Start returns, so nothing is pumped.
TEST_F(Encoder, StartZeroRunsEveryTaskInTurnBeforeReturning) {
    AddTasks(3);
    E->Start(0);
    EXPECT_EQ(TakeEnds(), (std::vector<std::string>{"end 0 completed", "end 1 completed", "end 2 completed",
                                                    "batch completed"}));
    EXPECT_EQ(Record.MostRunning, 1);
    for (int I = 0; I < 3; ++I) EXPECT_TRUE(E->Task(I)->RanInMainThread);
}

TEST_F(Encoder, StopEndsRunningTasksAndAnnouncesTheOnesNotStarted) {
    for (const int Count : {1, 0}) {
        SCOPED_TRACE(Count ? "workers" : "in turn");
        // The second pass needs a new encoder, because the first still counts as working after its
        // batch end.
        SetUp();
        AddTasks(3, 3);
        if (Count) {
            E->Start(1);
            ASSERT_TRUE(Until([&] { return Record.Has("run 0"); }));
            E->Stop(true);
        } else {
            // Stopped from another thread while the batch runs in this one.
            std::thread Stopper([&] {
                while (!Record.Has("run 0")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Waiting for "run 0" makes sure that the stop meets a run in progress and not a
                // batch yet to start.
                E->Stop(true);
            });
            E->Start(0);
            // A std::thread that is still joinable when destroyed terminates the program.
            Stopper.join();
        }
        ASSERT_TRUE(Until([&] { return BatchEnded(); }));
        // No gate was opened, so the stop itself ended task 0. Tasks 1 and 2 never ran but are
        // announced too, none of them as completed, while the batch line still says completed.
        EXPECT_EQ(TakeEnds(), (std::vector<std::string>{"end 0", "end 1", "end 2", "batch completed"}));
        EXPECT_FALSE(Record.Has("run 1"));
        EXPECT_FALSE(Record.Has("run 2"));
    }
}

TEST_F(Encoder, GuardedOperationsWhileWorking) {
    AddTasks(2, 2);
    E->Start(2);
    // Used twice, during the runs and after the batch end, as these calls are refused in both
    // states.
    auto Check = [&](const char* Text) {
        const std::vector<std::pair<const char*, std::function<void()>>> Calls = {
            {"Cannot AddTask while working.", [&] { E->AddTask(Fixture("tone.wav")); }},
            {"Cannot AddInput while working.", [&] { E->AddInput(0, Fixture("tone.wav")); }},
            {"Cannot SetOutput while working.", [&] { E->SetOutput(0, Dir / "x.wav"); }},
            {"Cannot RemoveTask while working.", [&] { E->RemoveTask(0); }},
            {"Cannot StartTask while working.", [&] { E->Start(1); }},
        };
        for (const auto& [Message, Call] : Calls) {
            SCOPED_TRACE(std::string(Text) + ": " + Message);
            try {
                Call();
                // A non-fatal failure, so the remaining calls are still tried.
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& Error) {
                EXPECT_STREQ(Error.what(), Message);
            }
        }
    };
    Check("running");
    // Kept out of the list above because ClearTasks is refused only until the batch has ended;
    // after that it is the call that ends the working state.
    try {
        E->ClearTasks();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& Error) {
        EXPECT_STREQ(Error.what(), "Cannot ClearTasks while working.");
    }
    for (auto& Gate : E->Gates) Gate->SetEvent();
    ASSERT_TRUE(Until([&] { return BatchEnded(); }));
    Check("ended");  // still, until ClearTasks
    E->ClearTasks();
    EXPECT_GE(E->AddTask(Fixture("tone.wav")), 0);
}

TEST_F(Encoder, EventsArriveInTheMainThreadWhenAsked) {
    for (const bool InMain : {true, false}) {
        SCOPED_TRACE(InMain ? "main thread" : "task threads");
        SetUp();
        E->SetTriggerEventInMainThread(InMain);
        // Atomic because two task threads may be in the handler at once when events are not sent
        // to the main thread.
        std::atomic<int> Progress{0}, InMainThread{0};
        E->OnProgress = [&](TObject* Sender, PProgressInfo Info) {
            EXPECT_EQ(Sender, E.get());
            EXPECT_TRUE(Info->TaskIndex == 0 || Info->TaskIndex == 1);
            EXPECT_EQ(Info->TotalDuration, 120000);
            ++Progress;
            InMainThread += IsMainThread();
        };
        AddTasks(2);
        E->Start(2);
        ASSERT_TRUE(Until([&] { return BatchEnded(); }));
        // Two tasks of three rounds each, with one progress event a round, make 6. InMainThread
        // adds 1 for each event handled in the main thread, so it ends at 6 or 0.
        EXPECT_EQ(Progress, 6);
        EXPECT_EQ(InMainThread, InMain ? 6 : 0);
    }
}

TEST_F(Encoder, PauseHoldsEveryWorkerAndStopEndsThemPaused) {
    // Far more rounds than the test has time for, so only the stop can end these runs. Set before
    // AddTasks, since CreateTask copies the value.
    E->Rounds = 1 << 30;
    E->RoundMicroseconds = 1000;
    AddTasks(2);
    E->Start(2);
    ASSERT_TRUE(Until([&] { return E->Task(0)->RoundsRun > 2 && E->Task(1)->RoundsRun > 2; }));
    E->Pause();
    EXPECT_TRUE(E->Paused());
    // Lets a round already under way at the pause finish before the counts are read.
    Pump(50);
    const int Held0 = E->Task(0)->RoundsRun, Held1 = E->Task(1)->RoundsRun;
    Pump(150);
    EXPECT_EQ(E->Task(0)->RoundsRun, Held0);
    EXPECT_EQ(E->Task(1)->RoundsRun, Held1);
    E->Resume();
    EXPECT_FALSE(E->Paused());
    ASSERT_TRUE(
        Until([&] { return E->Task(0)->RoundsRun > Held0 + 2 && E->Task(1)->RoundsRun > Held1 + 2; }));
    E->Pause();
    // Stopped without a Resume: the paused tasks must still come to their ends.
    E->Stop(true);
    ASSERT_TRUE(Until([&] { return BatchEnded(); }));
    EXPECT_EQ(TakeEnds(), (std::vector<std::string>{"end 0", "end 1", "batch completed"}));
}

// Workers hand progress to the main thread as fast as they can while the main
// thread stops them, from outside a handler and from inside one; and a hook
// handler in a task's thread stops the batch while the other task waits for
// the hook's lock.
TEST_F(Encoder, StopWhileWorkersDeliverEventsDoesNotDeadlock) {
    enum { FromMainLoop, FromProgressHandler, FromHook };
    for (const int From : {FromMainLoop, FromProgressHandler, FromHook}) {
        SCOPED_TRACE(From);
        SetUp();
        E->Rounds = 1 << 30;
        E->RoundMicroseconds = 0;
        std::atomic<int> Progress{0}, Hooks{0};
        E->OnProgress = [&](TObject*, PProgressInfo) {
            // The atomic increment yields 200 exactly once, so Stop is called from a single event
            // however many follow.
            if (++Progress == 200 && From == FromProgressHandler) E->Stop(true);
        };
        E->OnFrameInputHook = [&](TObject*, PFrameHookInfo Info) {
            EXPECT_FALSE(IsMainThread());
            // Hooks run in the tasks' threads even while other events go to the main thread, so
            // here a worker stops the batch it belongs to.
            if (++Hooks == 100 && From == FromHook) E->Stop(true);
        };
        TOutputOptions Out;
        // The hook is switched on per output, which is why this test does not use AddTasks.
        Out.FrameInputHook = true;
        for (int I = 0; I < 4; ++I) {
            ASSERT_EQ(E->AddTask(Fixture("tone.wav")), I);
            ASSERT_GE(E->SetOutput(I, Dir / ("out" + std::to_string(I) + ".wav"), &Out), 0);
        }
        E->Start(4);
        if (From == FromMainLoop) {
            ASSERT_TRUE(Until([&] { return Progress >= 200; }));
            E->Stop(true);
        }
        ASSERT_TRUE(Until([&] { return BatchEnded(); }));
        // Four task ends and the batch end.
        EXPECT_EQ(TakeEnds().size(), 5u);
    }
}

// The gates stay closed, so the destruction itself has to end runs 0 and 1, and task 2 never
// starts. Record belongs to the fixture and can be read after the encoder is gone.
TEST_F(Encoder, DestroyingTheComponentStopsItsTasks) {
    AddTasks(3, 3);
    E->Start(2);
    ASSERT_TRUE(Until([&] { return Record.Has("run 0") && Record.Has("run 1"); }));
    E.reset();  // returns once every run has ended; no end event arrives meanwhile
    EXPECT_TRUE(Record.Has("run 0 ends"));
    EXPECT_TRUE(Record.Has("run 1 ends"));
    EXPECT_FALSE(Record.Has("run 2"));
    EXPECT_EQ(Record.Running, 0);
    Pump(50);
    EXPECT_TRUE(TakeEnds().empty());
}

TEST_F(Encoder, SetupResultsAndSettings) {
    TInputOptions In;
    In.FileOptions = "";
    EXPECT_EQ(E->AddTask(Fixture("tone.wav"), &In), 0);
    EXPECT_EQ(In.FileName, Fixture("tone.wav"));  // an empty name is filled in
    ASSERT_NE(E->Decoders(0, 0), nullptr);
    EXPECT_EQ(E->Decoders(0, 0)->AudioStreamCount(), 1);

    const std::string Missing = Dir / "missing.wav";
    EXPECT_LT(E->AddTask(Missing), 0);
    EXPECT_NE(E->LastErrorText().find("missing.wav"), std::string::npos) << E->LastErrorText();
    EXPECT_EQ(E->TaskCount(), 1);  // a failed AddTask leaves no task
    EXPECT_LT(E->AddInput(0, Missing), 0);
    EXPECT_NE(E->LastErrorText().find("missing.wav"), std::string::npos);

    TOutputOptions Out;
    Out.FileOptions = "-no_such_option 1";
    EXPECT_LT(E->SetOutput(0, Dir / "out.wav", &Out), 0);
    EXPECT_FALSE(E->LastErrorText().empty());
    // An index out of range is reported like other setup errors, by a negative result and a text,
    // not by an exception.
    EXPECT_LT(E->SetOutput(7, Dir / "out.wav"), 0);
    EXPECT_EQ(E->LastErrorText(), "List index out of bounds (7)");

    // Intervals below 100 are raised to 100.
    E->SetProgressInterval(50);
    EXPECT_EQ(E->ProgressInterval(), 100);
    E->SetProgressInterval(250);
    ASSERT_GE(E->SetOutput(0, Dir / "out.wav"), 0) << E->LastErrorText();
    E->Start(0);
    // The component takes milliseconds and the task holds microseconds: 250 becomes 250000.
    EXPECT_EQ(E->Task(0)->ProgressInterval, 250000);
}

// The batch end follows the end of a task, so an empty batch announces nothing, never counts as
// terminated and cannot be cleared. Only a new encoder, made by SetUp, gets out of that state.
TEST_F(Encoder, StartWithoutTasksStaysWorkingWithoutEvents) {
    for (const int Count : {2, 0}) {
        SetUp();
        E->Start(Count);
        EXPECT_TRUE(E->Working());
        EXPECT_FALSE(E->AllTerminated());
        Pump(50);
        EXPECT_TRUE(TakeEnds().empty());
        EXPECT_THROW(E->ClearTasks(), std::runtime_error);
    }
}

}  // namespace
