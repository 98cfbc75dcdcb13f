// The synchronous hand-off to the main thread and the waits of the main thread.
//
// One process-wide queue. CallInMainThread runs the call at once on the main
// thread; from any other thread it queues the call, wakes the main thread and
// blocks until the call has run there (an exception it throws is rethrown in
// the caller). The main thread runs what is queued in CheckSynchronize.
//
// An application with an event loop registers a wake-up (post an event to the
// loop, whose handler calls CheckSynchronize) and a message pump (process one
// pending event, true when there was one). A program without a loop drains the
// queue in its own waits: every main-thread wait of the kit goes through
// MainThreadWait, which serves the queue and the pump while it waits.
#pragma once

#include <cstdint>
#include <functional>

namespace corvane {

using TThreadID = uint32_t;

// Id of the calling thread, as the system numbers threads.
TThreadID CurrentThreadID();
// The main thread is the one that initialised the kit (the program's first thread).
TThreadID MainThreadID();
bool IsMainThread();

void CallInMainThread(const std::function<void()>& Call);

// Runs every queued call; true when at least one ran. Does nothing outside the main thread.
bool CheckSynchronize();

// The application's wake-up: called from the queuing thread after a call was queued.
void SetWakeMainThread(std::function<void()> Wake);
// The application's message pump: processes one pending message, false when there was none.
void SetMessagePump(std::function<bool()> ProcessOne);
bool PumpOneMessage();

// Tells a waiting main thread that something it may wait for has changed.
void NotifyMainThread();

// Waits until Done() is true or TimeoutMs passed (negative: no limit). On the
// main thread it serves the hand-off queue and the message pump meanwhile and
// re-tests Done() after each NotifyMainThread, at the latest every SliceMs.
// On other threads it sleeps between tests. True when Done() became true.
bool MainThreadWait(const std::function<bool()>& Done, int TimeoutMs = -1, int SliceMs = 10);

}  // namespace corvane
