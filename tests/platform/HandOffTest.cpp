/*
 * Checks how worker threads hand calls to the main thread, and the locks, events and threads built
 * around that. A worker's call is queued and blocks it until the main thread serves the queue,
 * which here happens inside the main thread's own waits. Results are therefore read after WaitFor
 * has returned.
 */
#include <corvane/Threads.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Sync.h"
#include "platform/Thread.h"

using namespace corvane;

TEST(HandOff, RunsAtOnceOnTheMainThread) {
    ASSERT_TRUE(IsMainThread());
    bool Ran = false;
    CallInMainThread([&] { Ran = true; });
    EXPECT_TRUE(Ran);
    EXPECT_FALSE(CheckSynchronize());  // nothing was queued
}

TEST(HandOff, WorkerWaitsUntilTheMainThreadRanTheCall) {
    std::atomic<TThreadID> RanOn{0};
    std::atomic<bool> Returned{false};
    TThread Worker([&](TThread&) {
        CallInMainThread([&] { RanOn = CurrentThreadID(); });
        Returned = true;
    });
    // The worker is blocked until the main thread serves its call.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The worker may not even have queued its call yet, but this still holds, since the call
    // cannot run before the main thread serves it.
    EXPECT_FALSE(Returned);
    // This wait has to serve the queue while it waits. A plain join would deadlock, with the
    // worker waiting for the main thread and the main thread for the worker.
    EXPECT_TRUE(Worker.WaitFor());
    EXPECT_TRUE(Returned);
    EXPECT_EQ(RanOn, MainThreadID());
}

TEST(HandOff, ExceptionReachesTheCallingWorker) {
    std::string Caught;
    TThread Worker([&](TThread&) {
        try {
            // The lambda throws on the main thread, yet the exception surfaces here in the worker
            // with its type intact, so the handler for runtime_error matches.
            CallInMainThread([] { throw std::runtime_error("handler failed"); });
        } catch (const std::runtime_error& E) {
            Caught = E.what();
        }
    });
    Worker.WaitFor();
    EXPECT_EQ(Caught, "handler failed");
}

TEST(HandOff, WakeUpIsCalledForEveryQueuedCall) {
    std::atomic<int> Wakes{0};
    SetWakeMainThread([&] { ++Wakes; });
    TThread Worker([](TThread&) {
        CallInMainThread([] {});
        CallInMainThread([] {});
    });
    Worker.WaitFor();
    // The callback refers to a local counter, so it is removed before the test returns.
    SetWakeMainThread(nullptr);
    EXPECT_EQ(Wakes, 2);
}

TEST(HandOff, MainThreadWaitPumpsMessages) {
    int Pending = 3;
    // Returns true as long as it had a message to handle. The wait's condition never holds, so it
    // ends by its timeout with the count run down from 3 to 0.
    SetMessagePump([&] { return Pending > 0 ? (--Pending, true) : false; });
    EXPECT_FALSE(MainThreadWait([] { return false; }, 20));
    SetMessagePump(nullptr);
    EXPECT_EQ(Pending, 0);
}

// A worker holding a lock while it waits for the main thread must not
// deadlock with a main thread that wants the same lock.
TEST(CriticalSection, MainThreadServesTheHolderWhileItWaits) {
    TCriticalSection Lock;
    TEvent Held;
    std::vector<int> Order;
    TThread Worker([&](TThread&) {
        TLock Guard(Lock);
        Held.SetEvent();
        // Gives the main thread time to start waiting for the lock before the call is queued.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        CallInMainThread([&] { Order.push_back(1); });
    });
    ASSERT_EQ(Held.WaitFor(5000), wrSignaled);
    {
        TLock Guard(Lock);
        Order.push_back(2);
    }
    Worker.WaitFor();
    // Both entries are added on the main thread, so the vector needs no lock. 1 comes first
    // because the worker keeps the lock until its call has returned.
    EXPECT_EQ(Order, (std::vector<int>{1, 2}));
}

TEST(CriticalSection, IsReentrant) {
    TCriticalSection Lock;
    TLock Outer(Lock);
    TLock Inner(Lock);
    // The third entry by the same thread has its own Leave below; the guards undo the other two.
    EXPECT_TRUE(Lock.TryEnter());
    Lock.Leave();
}

TEST(Event, ManualResetStaysSignaledUntilReset) {
    TEvent Event;
    EXPECT_EQ(Event.WaitFor(0), wrTimeout);
    TThread Setter([&](TThread&) { Event.SetEvent(); });
    EXPECT_EQ(Event.WaitFor(5000), wrSignaled);
    // The wait before this one did not use up the signal.
    EXPECT_EQ(Event.WaitFor(0), wrSignaled);
    Event.ResetEvent();
    EXPECT_EQ(Event.WaitFor(10), wrTimeout);
}

TEST(Thread, TerminateRequestReachesTheBody) {
    std::atomic<int> Rounds{0};
    TThread Worker(
        [&](TThread& Self) {
            while (!Self.Terminated()) {
                ++Rounds;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        true);
    // The last constructor argument keeps the thread from running until Start is called.
    EXPECT_FALSE(Worker.Started());
    Worker.Start();
    while (Rounds == 0) std::this_thread::yield();
    // At least one round has run by now, so the request is seen by a loop already under way.
    Worker.Terminate();
    EXPECT_TRUE(Worker.WaitFor(5000));
    EXPECT_TRUE(Worker.Finished());
}
