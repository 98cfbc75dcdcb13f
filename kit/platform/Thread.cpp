/*
 * Runs a body on a std::thread and tells its end through an event instead of a bare join. Start
 * launches once, however often it is called; WaitFor first waits for FFinished, where the main
 * thread can serve hand-offs, and then joins.
 */
#include "Thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

namespace corvane {

bool SetCurrentThreadPriority(TThreadPriority Priority) {
    static const int Nice[] = {19, 10, 5, 0, -5, -10, -20};
    const pid_t Thread = static_cast<pid_t>(::syscall(SYS_gettid));
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(Thread), Nice[Priority]) == 0;
}

TThread::TThread(TBody Body, bool CreateSuspended) : FBody(std::move(Body)) {
    if (!CreateSuspended) Start();
}

TThread::~TThread() {
    Terminate();
    WaitFor();
}

void TThread::Start() {
    if (FStarted.exchange(true)) return;
    FThread = std::thread([this] {
        FThreadID = CurrentThreadID();
        FBody(*this);
        FFinished.SetEvent();
    });
}

bool TThread::WaitFor(int TimeoutMs) {
    if (!FStarted) return true;
    if (FThread.get_id() == std::this_thread::get_id()) return false;  // a thread cannot wait for itself
    if (FFinished.WaitFor(TimeoutMs) != wrSignaled) return false;
    // Two waiters may both get here; the lock lets one join and the other find nothing joinable.
    std::lock_guard<std::mutex> Guard(FJoinLock);
    if (FThread.joinable()) FThread.join();
    return true;
}

}  // namespace corvane
