// The preview window of the encoder's tasks, with Qt: a tool window that stays
// on top, centred on the screen, sized to the first picture, captioned with
// the picture's time and dragged by any point of the picture. Closing it ends
// the previews of its task.
#pragma once

#include <corvane/Export.h>
#include <corvane/Previewer.h>

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <functional>

namespace corvane {

/// The preview window of a task (see the file's description).
class CORVANE_EXPORT TPreviewerForm : public QWidget, public TPreviewWindow {
  public:
    /// A hidden window; OnClose runs when the user closes it.
    explicit TPreviewerForm(std::function<void()> OnClose);

    /// Shows the window, centred, with a client area of the given size.
    void Open(int ClientWidth, int ClientHeight) override;
    /// Sets the window's caption.
    void SetCaption(const std::string& Caption) override;
    /// Keeps a copy of the bitmap and paints it.
    void Draw(const TBitmap& Bitmap) override;

    /// The picture last drawn.
    const QImage& Picture() const { return FPicture; }

  protected:
    /// Paints the picture last drawn.
    void paintEvent(QPaintEvent* Event) override;
    /// Starts dragging the window by the picture.
    void mousePressEvent(QMouseEvent* Event) override;
    /// Drags the window.
    void mouseMoveEvent(QMouseEvent* Event) override;
    /// Ends dragging.
    void mouseReleaseEvent(QMouseEvent* Event) override;
    /// Runs OnClose.
    void closeEvent(QCloseEvent* Event) override;

  private:
    std::function<void()> FOnClose;
    QImage FPicture;
    bool FDragging = false;
    QPoint FDragOffset;  ///< from the window's position to the pointer, while dragged by hand
};

/// Makes the encoder's previewers use TPreviewerForm. Call once in the main
/// thread after the QApplication exists (and InstallQtHandOff).
CORVANE_EXPORT void InstallPreviewWindow();

}  // namespace corvane
