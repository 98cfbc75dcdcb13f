// Transcoding jobs run through the encoder component, for `corvane transcode`
// and `corvane batch`: the tasks are set up, run as one batch with their
// progress shown, and Ctrl-C stops them cleanly (outputs finished with their
// trailers).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::cli {

constexpr int ExitInterrupted = 130;  // stopped by Ctrl-C (or a termination request)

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

// One task: its inputs in order and its output.
struct TJob {
    std::vector<TJobInput> Inputs;
    TJobOutput Output;
};

// Runs the jobs as one batch: Parallel 0 runs them in turn in this thread,
// otherwise up to Parallel at once. Strict: option errors end the setup.
// Returns 0 when every task completed; 1 when the libraries or a setup step
// failed (with the component's message) or a task failed (with its failure
// text); ExitInterrupted when stopped by the user.
int RunEncoderJobs(const std::vector<TJob>& Jobs, int Parallel, bool Strict);

// Turns Ctrl-C and termination requests into a call in a thread of its own.
// Made before any other thread of the program: the signals are blocked in
// the making thread (and so in every thread made after) and waited for by the
// watcher. A second Ctrl-C ends the program at once.
class TInterruptWatcher {
  public:
    explicit TInterruptWatcher(std::function<void()> OnInterrupt);
    ~TInterruptWatcher();
    TInterruptWatcher(const TInterruptWatcher&) = delete;
    TInterruptWatcher& operator=(const TInterruptWatcher&) = delete;

    bool Interrupted() const { return FInterrupted; }

  private:
    std::function<void()> FOnInterrupt;
    std::atomic<bool> FInterrupted{false};
    std::atomic<bool> FQuit{false};
    std::thread FThread;
};

}  // namespace corvane::cli
