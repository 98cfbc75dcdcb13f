#include "Thread.h"

namespace corvane {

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
    std::lock_guard<std::mutex> Guard(FJoinLock);
    if (FThread.joinable()) FThread.join();
    return true;
}

}  // namespace corvane
