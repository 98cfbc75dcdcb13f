// Threads: one running a body, with a terminate request and a main-thread-safe
// join; and threads that nobody joins, which end on their own.
#pragma once

#include <corvane/Threads.h>

#include <atomic>
#include <functional>
#include <thread>

#include "Sync.h"

namespace corvane {

// Gives the calling thread the priority; false when the system refused it.
bool SetCurrentThreadPriority(TThreadPriority Priority);

class TThread {
  public:
    using TBody = std::function<void(TThread& Self)>;

    explicit TThread(TBody Body, bool CreateSuspended = false);
    // Asks the body to end, then waits for it.
    ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    bool Started() const { return FStarted; }
    bool Finished() const { return FFinished.IsSet(); }
    // Waits for the body to return; on the main thread, serves the hand-off queue meanwhile.
    // True when the thread has finished (or never started).
    bool WaitFor(int TimeoutMs = -1);
    TThreadID ThreadID() const { return FThreadID; }

  private:
    TBody FBody;
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FStarted{false};
    std::atomic<TThreadID> FThreadID{0};
    TEvent FFinished;
    std::mutex FJoinLock;
};

}  // namespace corvane
