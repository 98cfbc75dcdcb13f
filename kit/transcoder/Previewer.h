// The preview of a task: the pictures being encoded, shown in a small window
// that stays on top, one window per task.
//
// The worker thread hands over bitmaps (Show); all window work is done in the
// main thread, in the host's window (corvane/Previewer.h).
#pragma once

#include <corvane/Bitmap.h>
#include <corvane/Component.h>
#include <corvane/Previewer.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corvane {

// TPreviewWindow and its factory: corvane/Previewer.h.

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
