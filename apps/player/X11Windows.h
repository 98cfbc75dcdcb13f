// What Lumeview asks of the X server beside Qt: the desktop's window, and the
// background of the windows the player draws into.
#pragma once

#include <corvane/NativeWindow.h>

#include <QString>

namespace corvane {

// The window that shows the desktop: the window of type
// _NET_WM_WINDOW_TYPE_DESKTOP when a desktop runs one, else the root window.
// 0 when the program does not run on X11.
TWindowHandle DesktopWindow();

// Black as the window's background: the server clears what is exposed to
// black at once, before anything is drawn again.
void SetBlackBackground(TWindowHandle Window);
// Clears the whole window to its background; with Exposures its owner is
// told to draw it again.
void ClearWindow(TWindowHandle Window, bool Exposures);

// Whether Qt runs on X11 (the player draws into X11 windows only).
bool RunningOnX11();

}  // namespace corvane
