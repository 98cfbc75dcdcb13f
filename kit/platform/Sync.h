// Manual-reset events and re-entrant critical sections.
//
// Both are main-thread aware: a main thread that waits for an event or for a
// critical section held by a worker keeps serving the hand-off queue, so a
// worker that holds the lock while it waits for the main thread can finish.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace corvane {

enum TWaitResult { wrSignaled, wrTimeout };

class TEvent {
  public:
    explicit TEvent(bool InitialState = false) : FSignaled(InitialState) {}
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    bool IsSet() const;
    // TimeoutMs < 0 waits without a limit.
    TWaitResult WaitFor(int TimeoutMs = -1);

  private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    bool FSignaled;
};

class TCriticalSection {
  public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter();
    void Leave();
    bool TryEnter();

  private:
    std::recursive_mutex FMutex;
    std::atomic<int> FMainWaiting{0};
};

// Scoped ownership of a critical section.
class TLock {
  public:
    explicit TLock(TCriticalSection& Section) : FSection(Section) { FSection.Enter(); }
    ~TLock() { FSection.Leave(); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

  private:
    TCriticalSection& FSection;
};

}  // namespace corvane
