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

class CORVANE_EXPORT TPreviewerForm : public QWidget, public TPreviewWindow {
  public:
    explicit TPreviewerForm(std::function<void()> OnClose);

    void Open(int ClientWidth, int ClientHeight) override;
    void SetCaption(const std::string& Caption) override;
    void Draw(const TBitmap& Bitmap) override;

    // The picture last drawn.
    const QImage& Picture() const { return FPicture; }

  protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

  private:
    std::function<void()> FOnClose;
    QImage FPicture;
    bool FDragging = false;
    QPoint FDragOffset;  // from the window's position to the pointer, while dragged by hand
};

// Makes the encoder's previewers use TPreviewerForm. Call once in the main
// thread after the QApplication exists (and InstallQtHandOff).
CORVANE_EXPORT void InstallPreviewWindow();

}  // namespace corvane
