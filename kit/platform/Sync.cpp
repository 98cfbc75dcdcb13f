/*
 * Builds an event from a flag under a mutex with a condition variable, and a critical section from
 * a recursive mutex. A worker thread blocks in the standard primitive, while the main thread polls
 * the same condition inside MainThreadWait. Since no condition variable reaches it there, SetEvent
 * and Leave call NotifyMainThread to have it look again.
 */
#include "Sync.h"

#include <corvane/Threads.h>

#include <chrono>

namespace corvane {

void TEvent::SetEvent() {
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FSignaled = true;
    }
    FChanged.notify_all();
    NotifyMainThread();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> Guard(FLock);
    FSignaled = false;
}

bool TEvent::IsSet() const {
    std::lock_guard<std::mutex> Guard(FLock);
    return FSignaled;
}

TWaitResult TEvent::WaitFor(int TimeoutMs) {
    if (IsMainThread()) return MainThreadWait([this] { return IsSet(); }, TimeoutMs) ? wrSignaled : wrTimeout;
    std::unique_lock<std::mutex> Guard(FLock);
    if (TimeoutMs < 0) {
        FChanged.wait(Guard, [this] { return FSignaled; });
        return wrSignaled;
    }
    return FChanged.wait_for(Guard, std::chrono::milliseconds(TimeoutMs), [this] { return FSignaled; })
               ? wrSignaled
               : wrTimeout;
}

void TCriticalSection::Enter() {
    if (FMutex.try_lock()) return;
    if (!IsMainThread()) {
        FMutex.lock();
        return;
    }
    // Counted so that Leave notifies the main thread just while it waits here.
    ++FMainWaiting;
    MainThreadWait([this] { return FMutex.try_lock(); });
    --FMainWaiting;
}

void TCriticalSection::Leave() {
    FMutex.unlock();
    if (FMainWaiting.load() > 0) NotifyMainThread();
}

bool TCriticalSection::TryEnter() {
    return FMutex.try_lock();
}

}  // namespace corvane
