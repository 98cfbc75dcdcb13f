/*
 * Shows bitmaps in a tool window that stays on top and has a fixed client size. Draw converts and
 * keeps the picture, and paintEvent copies it unscaled onto a black ground. A left press starts a
 * move, done by the window system if it agrees, otherwise by the mouse handlers, which share a
 * flag and an offset. InstallPreviewWindow registers the factory that creates these windows for
 * the kit.
 */
#include <corvane/qt/BitmapImage.h>
#include <corvane/qt/PreviewWindow.h>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace corvane {

TPreviewerForm::TPreviewerForm(std::function<void()> OnClose)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      FOnClose(std::move(OnClose)) {
    setAttribute(Qt::WA_OpaquePaintEvent);  // the picture covers the whole client area
}

void TPreviewerForm::Open(int ClientWidth, int ClientHeight) {
    setFixedSize(ClientWidth, ClientHeight);
    if (QScreen* Screen = QGuiApplication::primaryScreen()) {
        const QRect Area = Screen->availableGeometry();
        move(Area.center() - QPoint(ClientWidth / 2, ClientHeight / 2));
    }
    show();
}

void TPreviewerForm::SetCaption(const std::string& Caption) {
    setWindowTitle(QString::fromStdString(Caption));
}

void TPreviewerForm::Draw(const TBitmap& Bitmap) {
    // Kept even while the window is hidden, so a later paint event can show it.
    FPicture = BitmapToImage(Bitmap);
    // Painted now: the main thread may be busy with a task that runs in it.
    if (isVisible()) repaint();
}

void TPreviewerForm::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.fillRect(rect(), Qt::black);
    if (!FPicture.isNull()) Painter.drawImage(0, 0, FPicture);
}

void TPreviewerForm::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) return QWidget::mousePressEvent(Event);
    // The window system moves the window where it can; otherwise it follows the pointer.
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    FDragging = true;
    // With the pointer at (500, 300) and the window at (420, 280) the offset is (80, 20); a
    // pointer at (510, 305) then moves the window to (430, 285).
    FDragOffset = Event->globalPosition().toPoint() - pos();
}

void TPreviewerForm::mouseMoveEvent(QMouseEvent* Event) {
    if (!FDragging) return QWidget::mouseMoveEvent(Event);
    move(Event->globalPosition().toPoint() - FDragOffset);
}

void TPreviewerForm::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) FDragging = false;
    QWidget::mouseReleaseEvent(Event);
}

void TPreviewerForm::closeEvent(QCloseEvent* Event) {
    // The callback runs before the close is accepted; an empty function is skipped.
    if (FOnClose) FOnClose();
    Event->accept();
}

void InstallPreviewWindow() {
    SetPreviewWindowFactory([](std::function<void()> OnClose) -> std::unique_ptr<TPreviewWindow> {
        return std::make_unique<TPreviewerForm>(std::move(OnClose));
    });
}

}  // namespace corvane
