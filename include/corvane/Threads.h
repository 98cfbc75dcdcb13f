// The kit's threads as a host sees them: the synchronous hand-off to the main
// thread, the waits of the main thread, and thread priorities.
//
// One process-wide queue. CallInMainThread runs the call at once on the main
// thread; from any other thread it queues the call, wakes the main thread and
// blocks until the call has run there (an exception it throws is rethrown in
// the caller). The main thread runs what is queued in CheckSynchronize.
//
// A host with an event loop registers a wake-up (post an event to the loop,
// whose handler calls CheckSynchronize) and a message pump (process one
// pending event, true when there was one); a Qt host calls InstallQtHandOff
// (corvane/qt/MainThread.h) instead. A program without a loop drains the
// queue in its own waits: every main-thread wait of the kit goes through
// MainThreadWait, which serves the queue and the pump while it waits.
#pragma once

#include <corvane/Export.h>

#include <cstdint>
#include <functional>

namespace corvane {

/// A thread's id as the system numbers threads.
using TThreadID = uint32_t;

/// Id of the calling thread.
CORVANE_EXPORT TThreadID CurrentThreadID();
/// The main thread is the one that initialised the kit (the program's first thread).
CORVANE_EXPORT TThreadID MainThreadID();
/// Whether the calling thread is the main thread.
CORVANE_EXPORT bool IsMainThread();

/// Runs Call on the main thread: at once when called there, else queued, the
/// caller blocking until the main thread has run it.
CORVANE_EXPORT void CallInMainThread(const std::function<void()>& Call);

/// Runs every queued call; true when at least one ran. Does nothing outside the main thread.
CORVANE_EXPORT bool CheckSynchronize();

/// The host's wake-up: called from the queuing thread after a call was queued.
CORVANE_EXPORT void SetWakeMainThread(std::function<void()> Wake);
/// The host's message pump: processes one pending message, false when there was none.
CORVANE_EXPORT void SetMessagePump(std::function<bool()> ProcessOne);
/// Processes one message through the registered pump; false without a pump or a message.
CORVANE_EXPORT bool PumpOneMessage();

/// Tells a waiting main thread that something it may wait for has changed.
CORVANE_EXPORT void NotifyMainThread();

/// Waits until Done() is true or TimeoutMs passed (negative: no limit). On the
/// main thread it serves the hand-off queue and the message pump meanwhile and
/// re-tests Done() after each NotifyMainThread, at the latest every SliceMs.
/// On other threads it sleeps between tests. True when Done() became true.
CORVANE_EXPORT bool MainThreadWait(const std::function<bool()>& Done, int TimeoutMs = -1, int SliceMs = 10);

/// Scheduling priorities of the kit's worker threads. On Linux a thread's
/// priority is its nice value; raising it above normal needs the right to do
/// so, without which it stays normal.
enum TThreadPriority {
    tpIdle,         ///< nice 19
    tpLowest,       ///< nice 10
    tpLower,        ///< nice 5
    tpNormal,       ///< nice 0
    tpHigher,       ///< nice -5, when allowed
    tpHighest,      ///< nice -10, when allowed
    tpTimeCritical  ///< nice -20, when allowed
};

}  // namespace corvane
