// Native windows of the desktop: X11 window ids.
//
// The kit draws into windows of the application (the player's pictures go
// into the window whose id the application hands over). The X11 client
// library is loaded at run time when a window has to be asked something, so
// that programs without windows start without it.
#pragma once

#include <corvane/Export.h>

namespace corvane {

/// An X11 window id; 0 is no window.
using TWindowHandle = unsigned long;

/// The size of the window's inside; false (and 0 × 0) when there is no display,
/// no such window or no X11 client library.
CORVANE_EXPORT bool WindowClientSize(TWindowHandle Window, int& Width, int& Height);

}  // namespace corvane
