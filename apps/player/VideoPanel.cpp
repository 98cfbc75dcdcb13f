/*
 * Gives the player a native window to draw in and turns Qt's events on it into signals. Painting
 * draws nothing here: a paint event only reports that the picture is wanted again. Mouse positions
 * are converted to device pixels before they are sent on.
 */
#include "VideoPanel.h"

#include <QMouseEvent>

#include "X11Windows.h"

namespace corvane {
namespace {

// Qt reports logical units: at a pixel ratio of 2, (100, 50) becomes (200, 100).
QPoint PixelPoint(const QWidget* Widget, const QPointF& Point) {
    return (Point * Widget->devicePixelRatioF()).toPoint();
}

}  // namespace

TVideoPanel::TVideoPanel(QWidget* Parent) : QWidget(Parent) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    // Clicks give the panel the keyboard focus, away from the buttons.
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(160, 90);
    SetBlackBackground(Handle());
}

void TVideoPanel::Clear() {
    ClearWindow(Handle(), false);
}

void TVideoPanel::paintEvent(QPaintEvent*) {
    emit Exposed();
}

void TVideoPanel::resizeEvent(QResizeEvent*) {
    emit Resized();
}

void TVideoPanel::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) emit DoubleClicked();
}

void TVideoPanel::mousePressEvent(QMouseEvent* Event) {
    emit MouseDown(PixelPoint(this, Event->position()), Event->button());
}

void TVideoPanel::mouseMoveEvent(QMouseEvent* Event) {
    // A move has no button of its own, so the set of buttons held is passed.
    emit MouseMove(PixelPoint(this, Event->position()), Event->buttons());
}

void TVideoPanel::mouseReleaseEvent(QMouseEvent* Event) {
    emit MouseUp(PixelPoint(this, Event->position()), Event->button());
}

}  // namespace corvane
