// Lost X display connections: Xlib ends the process when a connection breaks
// (a window killed from outside, the server gone), and so do the handlers SDL
// puts in front of it. The kit's handlers note the loss instead and let the
// calls on the broken connection return, so that the player can end its
// playback with the reason.
#pragma once

#include <cstdint>

namespace corvane {

// Puts the kit's handlers in front (again: SDL installs its own each time its
// video starts) and keeps each of the given connections (Xlib Display
// pointers, null ones skipped) from ending the process when it breaks.
// False when the X11 client library lacks what that needs: a lost
// connection then still ends the process.
bool GuardXConnections(void* const* Displays, int Count);

// How many X connections were lost in this process so far.
uint32_t LostXConnections();

}  // namespace corvane
