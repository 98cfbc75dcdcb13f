// The windows of the encoder's previews, as the host's toolkit makes them.
//
// With Preview set, the encoder shows the pictures a task encodes in a small
// window per task that stays on top. The window belongs to the host's
// toolkit: the kit reaches it through TPreviewWindow, which a host implements
// and installs with SetPreviewWindowFactory (a Qt host calls
// InstallPreviewWindow of corvane/qt/PreviewWindow.h instead).
#pragma once

#include <corvane/Bitmap.h>
#include <corvane/Export.h>

#include <functional>
#include <memory>
#include <string>

namespace corvane {

/// A preview window. Every call comes in the main thread.
class CORVANE_EXPORT TPreviewWindow {
  public:
    virtual ~TPreviewWindow();
    /// Shows the window, centred on the screen, with a client area of the given size.
    virtual void Open(int ClientWidth, int ClientHeight) = 0;
    /// Sets the window's caption (the picture's time).
    virtual void SetCaption(const std::string& Caption) = 0;
    /// Draws the bitmap at 0,0 of the client area. The window keeps what it
    /// needs to repaint: the bitmap changes once the call returned.
    virtual void Draw(const TBitmap& Bitmap) = 0;
};

/// Makes a window that calls OnClose (in the main thread) when the user closed it.
using TPreviewWindowFactory = std::function<std::unique_ptr<TPreviewWindow>(std::function<void()> OnClose)>;

/// Installs the host's windows; an empty factory uninstalls. Without one, previews end at once.
CORVANE_EXPORT void SetPreviewWindowFactory(TPreviewWindowFactory Factory);
/// Whether a factory is installed.
CORVANE_EXPORT bool PreviewWindowInstalled();

}  // namespace corvane
