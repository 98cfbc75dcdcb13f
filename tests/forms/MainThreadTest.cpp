#include <corvane/Threads.h>
#include <corvane/qt/MainThread.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>

#include "platform/Thread.h"

using namespace corvane;

// A worker's call reaches the main thread through Qt's own event loop.
TEST(QtHandOff, EventLoopRunsCallsOfWorkers) {
    InstallQtHandOff();
    std::atomic<int> Calls{0};
    TThreadID RanOn = 0;
    QEventLoop Loop;
    TThread Worker([&](TThread&) {
        for (int I = 0; I < 5; ++I)
            CallInMainThread([&] {
                ++Calls;
                RanOn = CurrentThreadID();
            });
        QMetaObject::invokeMethod(&Loop, "quit", Qt::QueuedConnection);
    });
    QTimer::singleShot(10000, &Loop, &QEventLoop::quit);  // a safety net only
    Loop.exec();
    EXPECT_TRUE(Worker.WaitFor(5000));
    EXPECT_EQ(Calls, 5);
    EXPECT_EQ(RanOn, MainThreadID());
    RemoveQtHandOff();
}

// A main-thread wait keeps Qt's events flowing: a timer fires during it.
TEST(QtHandOff, MainThreadWaitsProcessQtEvents) {
    InstallQtHandOff();
    bool Fired = false;
    QTimer::singleShot(20, [&] { Fired = true; });
    EXPECT_TRUE(MainThreadWait([&] { return Fired; }, 5000));
    RemoveQtHandOff();
}
