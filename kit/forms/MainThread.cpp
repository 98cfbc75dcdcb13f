/*
 * Connects the kit's main-thread queue to Qt. A wake-up becomes a posted event, and the receiver
 * runs the queued calls when Qt delivers it; a second hook lets the kit pump Qt events itself. The
 * application object must exist before installation, which connects to its quit signal.
 */
#include <corvane/Threads.h>
#include <corvane/qt/MainThread.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

namespace corvane {
namespace {

const QEvent::Type HandOffEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Lives in the main thread; each posted wake-up makes it run the queued calls.
class THandOffReceiver : public QObject {
  public:
    bool event(QEvent* Event) override {
        if (Event->type() != HandOffEvent) return QObject::event(Event);
        CheckSynchronize();
        return true;
    }
};

QPointer<THandOffReceiver> Receiver;

}  // namespace

void InstallQtHandOff() {
    if (!Receiver) Receiver = new THandOffReceiver;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, Receiver, [] { RemoveQtHandOff(); });
    QPointer<THandOffReceiver> Target = Receiver;
    SetWakeMainThread([Target] {
        if (Target) QCoreApplication::postEvent(Target, new QEvent(HandOffEvent));
    });
    SetMessagePump([] {
        QAbstractEventDispatcher* Dispatcher = QCoreApplication::eventDispatcher();
        return Dispatcher && Dispatcher->processEvents(QEventLoop::AllEvents);
    });
}

void RemoveQtHandOff() {
    SetWakeMainThread(nullptr);
    SetMessagePump(nullptr);
    // Deleting the receiver also drops its undelivered events and nulls the QPointer, so a later
    // install creates a new one.
    delete Receiver;
}

}  // namespace corvane
