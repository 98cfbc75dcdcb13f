// Stands in for SDL with one export missing.
#include "player/SDLEntries.h"

#define SDL_PushEvent corvane_fake_not_exported
#define CORVANE_FAKE_EXPORT(Name) \
    extern "C" __attribute__((visibility("default"))) void Name() {}
#define CORVANE_FAKE_NONE(Name)

CORVANE_SDL_ENTRIES(CORVANE_FAKE_EXPORT, CORVANE_FAKE_NONE)
