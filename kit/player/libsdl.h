// The SDL binding of the player: SDL 1.2 is loaded at run time and every
// entry point the engine uses is bound by name, never linked.
//
// A TSDLLoader loads one SDL library file and binds the 38 entry points into
// its own table. The player copies a loaded table into the sdl:: variables,
// through which all engine code calls SDL (sdl::SDL_Init(...)). A process-wide
// list of the full file names held by any loader, guarded by one critical
// section, keeps two loaders from holding the same file; the player also
// takes that section around its SDL initialisation.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <SDL/SDL.h>
}

#include "platform/DynamicLibrary.h"
#include "platform/Sync.h"
#include "player/SDLEntries.h"

// SDL's environment access is the C library's on this platform (macros for
// getenv and putenv); the bound variables keep SDL's names.
#undef SDL_getenv
#undef SDL_putenv

namespace corvane {

// The pointer type of each bound name, from the SDL headers' declarations.
namespace sdltypes {
#define CORVANE_SDL_TYPE(Name) using Name = decltype(&::Name);
#define CORVANE_SDL_ENV_TYPE(Name)
CORVANE_SDL_ENTRIES(CORVANE_SDL_TYPE, CORVANE_SDL_ENV_TYPE)
CORVANE_SDL_DISPLAY_ENTRIES(CORVANE_SDL_TYPE)
#undef CORVANE_SDL_TYPE
#undef CORVANE_SDL_ENV_TYPE
using SDL_getenv = decltype(&::getenv);
using SDL_putenv = decltype(&::putenv);
}  // namespace sdltypes

// One table of the 38 entry points, in binding order, and of the optional ones (null when missing).
struct TSDLEntries {
#define CORVANE_SDL_MEMBER(Name) sdltypes::Name Name = nullptr;
    CORVANE_SDL_ENTRIES(CORVANE_SDL_MEMBER, CORVANE_SDL_MEMBER)
    CORVANE_SDL_DISPLAY_ENTRIES(CORVANE_SDL_MEMBER)
#undef CORVANE_SDL_MEMBER
};

// The file the player loads: "libSDL-1.2.so.0".
extern const char* const SDLLibraryName;

// The critical section of the binding: loads, unloads and the players' SDL initialisation.
TCriticalSection& SDLProcessLock();

class TSDLLoader {
  public:
    TSDLLoader() = default;
    // Unloads.
    ~TSDLLoader();
    TSDLLoader(const TSDLLoader&) = delete;
    TSDLLoader& operator=(const TSDLLoader&) = delete;

    // Loads Path/FileName (the folder's copy first, else the system's) and binds
    // every entry point; false with LastErrorText on failure, holding nothing.
    bool Load(const std::string& Path, const std::string& FileName);
    bool Loaded() const { return FModule != nullptr && FLoaded; }
    void Unload();

    const std::string& LastErrorText() const { return FLastErrorText; }
    const std::string& LoadedPath() const { return FLoadedPath; }
    // Major, minor and patch of the library, read once at load; zeros when unloaded.
    const SDL_version& Version() const { return FVersion; }
    const TSDLEntries& Entries() const { return FEntries; }
    // An export of the loaded library that the player binds only where it
    // needs it (null when unloaded or missing).
    void* Symbol(const char* Name) const;

  private:
    void Bind(const std::string& LibraryFileName);
    void UnloadLocked();

    std::string FLoadedPath;
    TModule FModule;
    bool FLoaded = false;
    SDL_version FVersion{0, 0, 0};
    std::string FLastErrorText;
    TSDLEntries FEntries;
};

}  // namespace corvane

// The player's copy of a loaded table (everything but SDL_Linked_Version is used).
namespace sdl {
#define CORVANE_SDL_DECLARE(Name) extern ::corvane::sdltypes::Name Name;
CORVANE_SDL_ENTRIES(CORVANE_SDL_DECLARE, CORVANE_SDL_DECLARE)
CORVANE_SDL_DISPLAY_ENTRIES(CORVANE_SDL_DECLARE)
#undef CORVANE_SDL_DECLARE
}  // namespace sdl

namespace corvane {
// Copies a loaded table into the sdl:: variables / empties them.
void InstallSDLEntries(const TSDLEntries& Entries);
void ClearSDLEntries();
// Whether the sdl:: variables hold a table.
bool SDLEntriesInstalled();

// An SDL YUV overlay, freed with it (the display surface of SDL_SetVideoMode
// is SDL's own and is never freed by the kit).
struct TOverlayFree {
    void operator()(SDL_Overlay* Overlay) const {
        if (Overlay && sdl::SDL_FreeYUVOverlay) sdl::SDL_FreeYUVOverlay(Overlay);
    }
};
using TOverlayPtr = std::unique_ptr<SDL_Overlay, TOverlayFree>;

// SDL's one sound device of the process, opened through Open and closed when
// the holder closes or goes: once closed, SDL's callback has returned for good.
class TAudioDevice {
  public:
    TAudioDevice() = default;
    ~TAudioDevice() { Close(); }
    TAudioDevice(const TAudioDevice&) = delete;
    TAudioDevice& operator=(const TAudioDevice&) = delete;
    // SDL_OpenAudio: true when the device is open.
    bool Open(SDL_AudioSpec* Wanted, SDL_AudioSpec* Obtained) {
        Close();
        IsOpen = sdl::SDL_OpenAudio(Wanted, Obtained) >= 0;
        return IsOpen;
    }
    void Close() {
        if (IsOpen && sdl::SDL_CloseAudio) sdl::SDL_CloseAudio();
        IsOpen = false;
    }
    bool Opened() const { return IsOpen; }

  private:
    bool IsOpen = false;
};
}  // namespace corvane
