// Transcoding jobs run through the encoder component, for `corvane transcode`
// and `corvane batch`: the tasks are set up, run as one batch with their
// progress shown, and Ctrl-C stops them cleanly (outputs finished with their
// trailers).
#pragma once

#include <corvane/FFEncode.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::cli {

constexpr int ExitInterrupted = 130;  // stopped by Ctrl-C (128 + the signal: 143 SIGTERM, 129 SIGHUP)

struct TJobInput {
    std::string File;
    std::string Options;  // option text
    std::string Preset;   // preset text
};

struct TJobOutput {
    std::string File;
    std::string Options;
    std::string Preset;
    bool Join = false;  // the inputs one after the other into this output
};

// One task: its inputs in order and its output (and any further outputs, all
// written from the same decoding).
struct TJob {
    std::vector<TJobInput> Inputs;
    TJobOutput Output;
    std::vector<TJobOutput> FurtherOutputs;
    std::string Label;   // how progress and messages name the task; empty: the output's name
    int64_t Length = 0;  // µs of media the task converts, for the progress of the whole batch
};

// How the progress of a batch is shown.
struct TJobsDisplay {
    // Not empty: one bar for the whole batch under this name, the tasks'
    // Lengths adding up (each task still says how it ended); else one per task.
    std::string WholeLabel;
};

// Runs the jobs as one batch: Parallel 0 runs them in turn in this thread,
// otherwise up to Parallel at once. Strict: option errors end the setup.
// Deferred: each task opens its files when it is about to run, and a task
// whose files cannot be opened fails alone (the others run); otherwise every
// task is set up first and the first setup failure ends the batch before
// anything runs. Returns 0 when every task completed; 1 when the libraries or
// a setup step failed (with the component's message) or a task failed (with
// its failure text); 128 + the signal when stopped by the user (130 for Ctrl-C).
// ReadTimeout: seconds an input may give nothing before its task fails (0: no limit).
// OnEnded, when given, hears of each task's end as the component tells it.
int RunEncoderJobs(const std::vector<TJob>& Jobs, int Parallel, bool Strict, double ReadTimeout,
                   bool Deferred = false, const TJobsDisplay& Shown = {},
                   const std::function<void(const TTerminateInfo&)>& OnEnded = {});

// Turns Ctrl-C (SIGINT), SIGTERM and SIGHUP into one call, in a thread of its
// own, that stops the work cleanly. Made before any other thread of the
// program: the signals are blocked in the making thread (and so in every
// thread made after) and waited for by the watcher. Requests that follow the
// first are ignored, as `timeout` and a closing terminal send their signal
// twice (to the process and to its group), except a Ctrl-C given more than
// GraceMs after the first, or any third request: these end the program at
// once, without finishing the files.
class TInterruptWatcher {
  public:
    static constexpr int GraceMs = 1000;

    explicit TInterruptWatcher(std::function<void()> OnInterrupt);
    ~TInterruptWatcher();
    TInterruptWatcher(const TInterruptWatcher&) = delete;
    TInterruptWatcher& operator=(const TInterruptWatcher&) = delete;

    bool Interrupted() const { return FInterrupted; }
    // Blocks the signals the watcher takes in the calling thread (and so in
    // the threads it makes from then on); the watcher does it when it is made.
    static void BlockSignals();
    // 128 + the first signal's number; ExitInterrupted before any.
    int ExitCode() const;

  private:
    std::function<void()> FOnInterrupt;
    std::atomic<bool> FInterrupted{false};
    std::atomic<int> FFirstSignal{0};
    std::atomic<bool> FQuit{false};
    std::thread FThread;
};

// While it lives, calls Cancel every 20 ms from a thread of its own once the
// watcher took a stop request: an open that began to wait after the request
// (a request that came while the libraries were still loading) is cut too.
class TCancelRepeater {
  public:
    TCancelRepeater(const TInterruptWatcher& Watcher, std::function<void()> Cancel);
    ~TCancelRepeater();
    TCancelRepeater(const TCancelRepeater&) = delete;
    TCancelRepeater& operator=(const TCancelRepeater&) = delete;

  private:
    std::atomic<bool> FDone{false};
    std::thread FThread;
};

}  // namespace corvane::cli
