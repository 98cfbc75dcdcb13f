// The preview of a task: the pictures being encoded, shown in a small window
// that stays on top, one window per task.
//
// The worker thread hands over bitmaps (Show); all window work is done in the
// main thread. The window itself belongs to the application's toolkit: the kit
// reaches it through TPreviewWindow, which kit/forms implements with Qt and an
// application installs with SetPreviewWindowFactory (InstallPreviewWindow).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Bitmap.h"
#include "platform/Component.h"

namespace corvane {

// A preview window. Every call comes in the main thread.
class TPreviewWindow {
  public:
    virtual ~TPreviewWindow() = default;
    // Shows the window, centred on the screen, with a client area of the given size.
    virtual void Open(int ClientWidth, int ClientHeight) = 0;
    virtual void SetCaption(const std::string& Caption) = 0;
    // Draws the bitmap at 0,0 of the client area. The window keeps what it
    // needs to repaint: the bitmap changes once the call returned.
    virtual void Draw(const TBitmap& Bitmap) = 0;
};

// Makes a window that calls OnClose (in the main thread) when the user closed it.
using TPreviewWindowFactory = std::function<std::unique_ptr<TPreviewWindow>(std::function<void()> OnClose)>;

// The application's windows; none uninstalls. Without one, previews end at once.
void SetPreviewWindowFactory(TPreviewWindowFactory Factory);
bool PreviewWindowInstalled();

class TPreviewer : public TObject {
  public:
    TPreviewer() = default;
    // Frees the window in the main thread (waiting for it there from another thread).
    ~TPreviewer() override;

    // Any thread: shows the bitmap, captioned with the picture's time, and
    // waits until it has been painted. False once the user closed the window
    // (or no window can be made): the task then stops previewing.
    bool Show(const TBitmap& ABitmap, int AFrameNumber, int64_t APTS);
    // Main thread: makes the window on first use and paints the stored picture.
    void Paint();

    bool Closed() const { return FClosed; }
    TPreviewWindow* Form() const { return FForm.get(); }
    int FrameNumber() const { return FFrameNumber; }
    int64_t PTS() const { return FPTS; }

  private:
    std::unique_ptr<TPreviewWindow> FForm;
    std::atomic<bool> FClosed{false};
    const TBitmap* FBitmap = nullptr;  // owned by the task's converter
    int FFrameNumber = 0;
    int64_t FPTS = 0;
};

}  // namespace corvane
