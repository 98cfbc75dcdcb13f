// The SDL exports the player binds, in binding order: X(name) is taken from
// the SDL library; E(name) names SDL's environment access, which SDL builds
// for this platform leave to the C library (the names are macros for getenv
// and putenv there), so it is taken from the C library when SDL does not
// export it. This header includes nothing, so that test libraries can be
// built from the list.
#pragma once

// The lists are laid out by hand.
// clang-format off
#define CORVANE_SDL_ENTRIES(X, E)                                                                   \
    X(SDL_Linked_Version) X(SDL_Init) X(SDL_Quit) E(SDL_getenv) E(SDL_putenv) X(SDL_GetError)       \
    X(SDL_OpenAudio) X(SDL_PauseAudio) X(SDL_CloseAudio) X(SDL_MixAudio) X(SDL_WaitEvent)           \
    X(SDL_PeepEvents) X(SDL_PushEvent) X(SDL_EventState) X(SDL_GetVideoInfo) X(SDL_SetVideoMode)    \
    X(SDL_UpdateRect) X(SDL_WM_SetCaption) X(SDL_MapRGB) X(SDL_FillRect) X(SDL_CreateYUVOverlay)    \
    X(SDL_LockYUVOverlay) X(SDL_UnlockYUVOverlay) X(SDL_DisplayYUVOverlay) X(SDL_FreeYUVOverlay)    \
    X(SDL_CreateMutex) X(SDL_mutexP) X(SDL_mutexV) X(SDL_DestroyMutex) X(SDL_CreateCond)            \
    X(SDL_DestroyCond) X(SDL_CondSignal) X(SDL_CondWaitTimeout) X(SDL_CondWait) X(SDL_CreateThread) \
    X(SDL_WaitThread) X(SDL_AudioDriverName) X(SDL_VideoDriverName)

// Bound when the library has them: the drawing surface written directly, for
// pictures the kit converts to the screen's format itself. Without them the
// pictures go through SDL's YUV overlays.
#define CORVANE_SDL_DISPLAY_ENTRIES(X) X(SDL_LockSurface) X(SDL_UnlockSurface)
// clang-format on
