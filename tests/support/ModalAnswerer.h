// Answers the modal dialogs a window opens, as they come: every 20 ms the
// active modal dialog goes to Act. Each answer is queued, so that the timer
// keeps firing in the event loops the answer itself may open (a question
// after a save dialog).
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace corvane::test {

class TModalAnswerer {
  public:
    TModalAnswerer() {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Answer(); });
        FTimer.start();
    }
    virtual ~TModalAnswerer() = default;
    TModalAnswerer(const TModalAnswerer&) = delete;
    TModalAnswerer& operator=(const TModalAnswerer&) = delete;

  protected:
    virtual void Act(QWidget* Modal) = 0;

    // The dialog whose answer is queued or under way: not answered again meanwhile.
    QWidget* FAnswering = nullptr;

  private:
    void Answer() {
        QWidget* Modal = QApplication::activeModalWidget();
        if (!Modal || !Modal->isVisible() || Modal == FAnswering) return;
        FAnswering = Modal;
        QTimer::singleShot(0, Modal, [this, Modal] {
            FAnswering = nullptr;
            Act(Modal);
        });
    }

    QTimer FTimer;
};

}  // namespace corvane::test
