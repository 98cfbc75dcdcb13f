/*
 * Runs a list of jobs as one encoder batch and turns its end, a failure or a stop signal into an
 * exit code. The libraries load first, then each job becomes a task with its inputs and outputs,
 * and the calling thread waits while callbacks draw progress and collect how each task ended. A
 * watcher thread takes the stop signals and asks the encoder to stop; its flag is also asked
 * between the steps, since a request can come before there is anything to stop. During the setup a
 * second thread repeats that request.
 */
#include "EncoderJobs.h"

#include <corvane/FFEncode.h>
#include <corvane/Format.h>
#include <corvane/OutputFiles.h>
#include <corvane/Threads.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>

#include "CliSupport.h"
#include "ProgressDisplay.h"

namespace corvane::cli {

// ---- Ctrl-C ----

namespace {

sigset_t InterruptSignals() {
    // One set serves both the blocking and the sigwait: a signal waited for but not blocked could
    // still end the program by its default action.
    sigset_t Set;
    sigemptyset(&Set);
    sigaddset(&Set, SIGINT);
    sigaddset(&Set, SIGTERM);
    sigaddset(&Set, SIGHUP);
    return Set;
}

}  // namespace

void TInterruptWatcher::BlockSignals() {
    const sigset_t Set = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &Set, nullptr);
}

TInterruptWatcher::TInterruptWatcher(std::function<void()> OnInterrupt)
    : FOnInterrupt(std::move(OnInterrupt)) {
    const sigset_t Set = InterruptSignals();
    // Blocked before the thread is made, so that it inherits the mask and the signals stay pending
    // until its sigwait takes them.
    BlockSignals();
    FThread = std::thread([this, Set] {
        std::chrono::steady_clock::time_point First;
        int Further = 0;
        for (;;) {
            int Signal = 0;
            // The destructor's own SIGINT also wakes this wait; FQuit, set before it is sent,
            // tells it from a user's.
            if (sigwait(&Set, &Signal) != 0 || FQuit) return;
            const auto Now = std::chrono::steady_clock::now();
            if (!FInterrupted) {
                First = Now;
                // Stored before FInterrupted, so that whoever sees the flag set also gets the
                // right signal from ExitCode.
                FFirstSignal = Signal;
                FInterrupted = true;
                FOnInterrupt();
                continue;
            }
            ++Further;
            const bool UserAgain = Signal == SIGINT && Now - First >= std::chrono::milliseconds(GraceMs);
            // SIGTERM at 0 and 5 ms: the second is no SIGINT and Further is 1, so it is ignored.
            // Ctrl-C at 0 and 1500 ms: UserAgain holds and the program ends. A third signal makes
            // Further 2 and ends it whatever its kind or time.
            if (UserAgain || Further >= 2) {
                // At once: no trailer, so no unfinished file either.
                DiscardAllPendingOutputs();
                // _Exit runs no destructors or exit handlers, which could wait for threads still
                // at work; whatever must be cleaned up has to be done before it.
                std::_Exit(ExitCode());
            }
        }
    });
}

int TInterruptWatcher::ExitCode() const {
    const int Signal = FFirstSignal;
    return Signal ? 128 + Signal : ExitInterrupted;
}

TInterruptWatcher::~TInterruptWatcher() {
    FQuit = true;
    // Sent to the watcher's thread alone, where SIGINT is blocked, so it only wakes the sigwait.
    // Without it the join would wait for a signal from outside.
    pthread_kill(FThread.native_handle(), SIGINT);
    FThread.join();
}

// The thread keeps a reference to Watcher, which must outlive it; RunEncoderJobs makes the
// repeater after the watcher and the encoder, so an early return ends it before either.
TCancelRepeater::TCancelRepeater(const TInterruptWatcher& Watcher, std::function<void()> Cancel) {
    FThread = std::thread([this, &Watcher, Cancel = std::move(Cancel)] {
        while (!FDone) {
            if (Watcher.Interrupted()) Cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

TCancelRepeater::~TCancelRepeater() {
    FDone = true;
    FThread.join();
}

// ---- Jobs ----

namespace {

std::string OutcomeText(const TTerminateInfo& Info) {
    // A failure outranks Completed, as it does in the final count and the exit code.
    if (Info.Failed) return "failed: " + UnixLines(Info.FailureText);
    return Info.Completed ? "done" : "stopped";
}

}  // namespace

int RunEncoderJobs(const std::vector<TJob>& Jobs, int Parallel, bool Strict, double ReadTimeout,
                   bool Deferred, const TJobsDisplay& Shown,
                   const std::function<void(const TTerminateInfo&)>& OnEnded) {
    // A thread that loading the libraries starts must not take a stop request either.
    TInterruptWatcher::BlockSignals();
    if (!LoadLibraries(EncoderLibraries)) return ExitFailure;
    // Gathered over all jobs, so that the plug-in is loaded before the first input is added, also
    // when only a later job names a DVD.
    std::vector<std::string> InputNames;
    for (const TJob& Job : Jobs)
        for (const TJobInput& Input : Job.Inputs) InputNames.push_back(Input.File);
    if (!LoadDVDPlugInFor(InputNames)) return ExitFailure;
    const int Count = int(Jobs.size());
    std::vector<std::string> Labels;
    for (int I = 0; I < Count; ++I) {
        const std::string& Name = Jobs[I].Label.empty() ? Jobs[I].Output.File : Jobs[I].Label;
        Labels.push_back(Count > 1 ? Format("[%d/%d] %s", I + 1, Count, Name) : Name);
    }

    TProgressDisplay Display;
    TVEZorovar Encoder;
    // Made before the encoder makes any thread; it goes first.
    TInterruptWatcher Watcher([&Encoder] { Encoder.Stop(false); });

    Encoder.SetStrictOptions(Strict);
    Encoder.SetReadTimeout(int(std::llround(ReadTimeout * 1000)));
    Encoder.SetDeferredSetup(Deferred);
    auto SetupFailed = [&](int Job) {
        // An open that a stop request cut is no failure of the files.
        if (Watcher.Interrupted()) return Watcher.ExitCode();
        PrintError((Count > 1 ? Labels[Job] + ": " : std::string()) + UnixLines(Encoder.LastErrorText()));
        return ExitFailure;
    };
    // The setup opens the files in this thread: a stop request cuts an open that waits.
    auto Repeater = std::make_unique<TCancelRepeater>(Watcher, [&Encoder] { Encoder.Stop(false); });
    for (int I = 0; I < Count; ++I) {
        const TJob& Job = Jobs[I];
        TInputOptions In;
        In.FileName = Job.Inputs[0].File;
        In.FileOptions = Job.Inputs[0].Options;
        In.PresetOptions = Job.Inputs[0].Preset;
        // AddTask takes the first input, so a job must have at least one. The callbacks use the
        // task's index for Jobs, Labels and Ends alike, so tasks are added in the order of Jobs
        // with none left out.
        const int Task = Encoder.AddTask(In.FileName, &In);
        if (Task < 0) return SetupFailed(I);
        for (size_t N = 1; N < Job.Inputs.size(); ++N) {
            TInputOptions More;
            More.FileName = Job.Inputs[N].File;
            More.FileOptions = Job.Inputs[N].Options;
            More.PresetOptions = Job.Inputs[N].Preset;
            if (Encoder.AddInput(Task, More.FileName, &More) < 0) return SetupFailed(I);
        }
        TOutputOptions Out;
        Out.FileName = Job.Output.File;
        Out.FileOptions = Job.Output.Options;
        Out.PresetOptions = Job.Output.Preset;
        Out.Join = Job.Output.Join;
        if (Encoder.SetOutput(Task, Out.FileName, &Out) < 0) return SetupFailed(I);
        for (const TJobOutput& Further : Job.FurtherOutputs) {
            TOutputOptions More;
            More.FileName = Further.File;
            More.FileOptions = Further.Options;
            More.PresetOptions = Further.Preset;
            if (Encoder.SetOutput(Task, More.FileName, &More) < 0) return SetupFailed(I);
        }
        // A stop request that falls between two opens makes no call fail, so it is asked for after
        // each task as well.
        if (Watcher.Interrupted()) return Watcher.ExitCode();
    }

    // The repeater is for the setup only; from here the watcher's single call and the checks
    // around Start and in OnProgress pass a stop on.
    Repeater.reset();
    if (Watcher.Interrupted()) return Watcher.ExitCode();
    std::vector<TTerminateInfo> Ends(Jobs.size());
    bool BatchEnded = false;
    // The whole batch's bar: what the ended tasks converted, and what the running ones did so far.
    const bool Whole = !Shown.WholeLabel.empty();
    constexpr int WholeBar = -1;
    int64_t WholeLength = 0, EndedLength = 0;
    for (const TJob& Job : Jobs) WholeLength += Job.Length;
    std::map<int, int64_t> Running;
    Encoder.OnProgress = [&](TObject*, PProgressInfo Info) {
        if (Whole) {
            Running[Info->TaskIndex] = Info->CurrentDuration;
            TProgressInfo Sum = *Info;
            // Three jobs of Length 100, the first ended and the second at 40: EndedLength 100 plus
            // 40 shows 140 of 300. An ended task leaves Running and counts with its full Length,
            // even when it failed or was stopped.
            Sum.CurrentDuration = EndedLength;
            for (const auto& [Task, Done] : Running) Sum.CurrentDuration += Done;
            Sum.TotalDuration = WholeLength;
            Display.Update(WholeBar, Shown.WholeLabel, Sum);
        } else {
            Display.Update(Info->TaskIndex, Labels[Info->TaskIndex], *Info);
        }
        // A Ctrl-C that came while the batch was being started.
        if (Watcher.Interrupted()) Encoder.Stop(false);
    };
    Encoder.OnTerminate = [&](TObject*, const TTerminateInfo& Info) {
        // A negative index tells of the end of the whole batch, not of a task, and must not reach
        // the indexing below.
        if (Info.TaskIndex < 0) {
            BatchEnded = true;
            return;
        }
        Ends[Info.TaskIndex] = Info;
        Running.erase(Info.TaskIndex);
        EndedLength += Jobs[size_t(Info.TaskIndex)].Length;
        Display.Finish(Info.TaskIndex, Labels[Info.TaskIndex] + ": " + OutcomeText(Info));
        if (OnEnded) OnEnded(Info);
    };
    Encoder.Start(Parallel);
    // A request taken since the check before Start has already used the watcher's one call, so the
    // stop is given again.
    if (Watcher.Interrupted()) Encoder.Stop(false);
    MainThreadWait([&] { return BatchEnded; });

    bool AllCompleted = true, AnyFailed = false;
    int Done = 0;
    for (const TTerminateInfo& End : Ends) {
        AllCompleted = AllCompleted && End.Completed && !End.Failed;
        AnyFailed = AnyFailed || End.Failed;
        Done += End.Completed && !End.Failed;
    }
    if (Whole)
        Display.Finish(WholeBar,
                       Shown.WholeLabel + ": " +
                           (AllCompleted ? std::string("done") : Format("%d of %d done", Done, Count)));
    // The order matters: a Ctrl-C that came too late to stop any task still gives 0, and a failed
    // task gives 1 even when the user also stopped the batch.
    if (AllCompleted) return ExitSuccess;
    if (AnyFailed || !Watcher.Interrupted()) return ExitFailure;
    return Watcher.ExitCode();
}

}  // namespace corvane::cli
