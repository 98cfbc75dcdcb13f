/*
 * Carries calls from other threads to the main thread and lets a thread wait for a condition. A
 * queued entry lives on its caller's stack and the queue holds only its address, which works
 * because the caller blocks until Done is set. Lock guards the queue, its entries' completion and
 * the registered functions; SignalLock guards the counter that waits watch. Neither is held while
 * a callback runs, so a callback may itself queue, serve or wait.
 */
#include <corvane/Threads.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace corvane {
namespace {

struct TQueuedCall {
    const std::function<void()>* Call;
    std::exception_ptr Error;
    bool Done = false;
};

struct THandOff {
    std::mutex Lock;
    std::condition_variable CallDone;
    std::deque<TQueuedCall*> Queue;
    std::function<void()> Wake;
    std::function<bool()> Pump;

    // Main-thread waits sleep on this and wake when the sequence moves.
    std::mutex SignalLock;
    std::condition_variable Signal;
    uint64_t Sequence = 0;
};

THandOff& State() {
    static THandOff* Instance =
        new THandOff;  // lives until the process ends: worker threads may outlive statics
    return *Instance;
}

// Set while statics are initialised, so the thread that runs this initialiser counts as the main
// one. Before that it is zero and matches no thread.
const TThreadID GMainThread = CurrentThreadID();

}  // namespace

TThreadID CurrentThreadID() {
    thread_local const TThreadID Id = static_cast<TThreadID>(::syscall(SYS_gettid));
    return Id;
}

TThreadID MainThreadID() {
    return GMainThread;
}

bool IsMainThread() {
    return CurrentThreadID() == GMainThread;
}

void NotifyMainThread() {
    THandOff& S = State();
    {
        std::lock_guard<std::mutex> Guard(S.SignalLock);
        ++S.Sequence;
    }
    S.Signal.notify_all();
}

void CallInMainThread(const std::function<void()>& Call) {
    if (IsMainThread()) {
        Call();
        return;
    }
    THandOff& S = State();
    TQueuedCall Item{&Call, nullptr, false};
    std::function<void()> Wake;
    {
        std::lock_guard<std::mutex> Guard(S.Lock);
        S.Queue.push_back(&Item);
        // Copied so that it can be called after Lock is released; a wake-up that came back here
        // for Lock would otherwise block itself.
        Wake = S.Wake;
    }
    // This reaches a main thread asleep in MainThreadWait; Wake is for one asleep in its own event
    // loop.
    NotifyMainThread();
    if (Wake) Wake();
    std::unique_lock<std::mutex> Guard(S.Lock);
    S.CallDone.wait(Guard, [&] { return Item.Done; });
    if (Item.Error) std::rethrow_exception(Item.Error);
}

bool CheckSynchronize() {
    if (!IsMainThread()) return false;
    THandOff& S = State();
    bool Ran = false;
    for (;;) {
        TQueuedCall* Item;
        {
            std::lock_guard<std::mutex> Guard(S.Lock);
            if (S.Queue.empty()) break;
            Item = S.Queue.front();
            // Removed before it runs, so a nested CheckSynchronize inside the call goes on with
            // the next entry.
            S.Queue.pop_front();
        }
        try {
            (*Item->Call)();
        } catch (...) {
            Item->Error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> Guard(S.Lock);
            // From here the caller may return and its entry vanish, so Item must not be touched
            // after Lock is released. Error has to be stored before this.
            Item->Done = true;
        }
        // Callers share one condition, so all are woken and each tests its own Done.
        S.CallDone.notify_all();
        Ran = true;
    }
    return Ran;
}

void SetWakeMainThread(std::function<void()> Wake) {
    THandOff& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    S.Wake = std::move(Wake);
}

void SetMessagePump(std::function<bool()> ProcessOne) {
    THandOff& S = State();
    std::lock_guard<std::mutex> Guard(S.Lock);
    S.Pump = std::move(ProcessOne);
}

bool PumpOneMessage() {
    std::function<bool()> Pump;
    {
        THandOff& S = State();
        std::lock_guard<std::mutex> Guard(S.Lock);
        Pump = S.Pump;
    }
    return Pump && Pump();
}

bool MainThreadWait(const std::function<bool()>& Done, int TimeoutMs, int SliceMs) {
    using Clock = std::chrono::steady_clock;
    const auto Deadline =
        TimeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(TimeoutMs);
    const bool Main = IsMainThread();
    THandOff& S = State();
    for (;;) {
        uint64_t Seen;
        {
            std::lock_guard<std::mutex> Guard(S.SignalLock);
            // Read before Done() is tested: a notification arriving between the test and the sleep
            // then ends the wait at once instead of being missed.
            Seen = S.Sequence;
        }
        if (Main) {
            CheckSynchronize();
            while (PumpOneMessage()) {
            }
        }
        if (Done()) return true;
        auto Now = Clock::now();
        // Checked after Done(), so a timeout of 0 still serves the queue and tests once.
        if (Now >= Deadline) return false;
        // The slice bounds the sleep, since messages for the pump and changes without a
        // notification do not move Sequence.
        auto Until = std::min(Deadline, Now + std::chrono::milliseconds(SliceMs > 0 ? SliceMs : 1));
        std::unique_lock<std::mutex> Guard(S.SignalLock);
        S.Signal.wait_until(Guard, Until, [&] { return S.Sequence != Seen; });
    }
}

}  // namespace corvane
