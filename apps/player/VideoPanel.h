// The panel the player draws its pictures into: a native X11 child window
// with a black background that Qt never paints over, so that the server
// clears what is exposed to black and the player draws the picture again.
#pragma once

#include <corvane/NativeWindow.h>

#include <QWidget>

namespace corvane {

class TVideoPanel : public QWidget {
    Q_OBJECT

  public:
    explicit TVideoPanel(QWidget* Parent = nullptr);

    TWindowHandle Handle() const { return static_cast<TWindowHandle>(winId()); }
    // Clears the panel to black (nothing playing in it any more).
    void Clear();

    QPaintEngine* paintEngine() const override { return nullptr; }

  signals:
    // Part of the panel was uncovered and cleared: the picture is wanted again.
    void Exposed();
    void Resized();
    void DoubleClicked();
    // Positions in the panel's pixels.
    void MouseDown(QPoint Point, Qt::MouseButton Button);
    void MouseMove(QPoint Point, Qt::MouseButtons Buttons);
    void MouseUp(QPoint Point, Qt::MouseButton Button);

  protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
};

}  // namespace corvane
