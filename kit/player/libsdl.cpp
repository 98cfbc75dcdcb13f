/*
 * Loads SDL at run time into a loader's own table of function pointers and publishes such a table
 * through the sdl:: variables. Loading and unloading run under one process-wide lock and record
 * the full file name held, so that a second loader is refused the same name. Loading does not
 * install the table: InstallSDLEntries copies it, and ClearSDLEntries is a separate step too, as
 * unloading leaves the sdl:: variables untouched.
 */
#include "player/libsdl.h"

#include <corvane/Format.h>
#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/MyUtils.h"
#include "platform/XConnection.h"

namespace sdl {
#define CORVANE_SDL_DEFINE(Name) ::corvane::sdltypes::Name Name = nullptr;
CORVANE_SDL_ENTRIES(CORVANE_SDL_DEFINE, CORVANE_SDL_DEFINE)
CORVANE_SDL_DISPLAY_ENTRIES(CORVANE_SDL_DEFINE)
#undef CORVANE_SDL_DEFINE
}  // namespace sdl

namespace corvane {

const char* const SDLLibraryName = "libSDL-1.2.so.0";

namespace {

// The full names held by loaders of this process, and their lock. Never
// destroyed: loaders may unload while the process's statics are finalised.
struct TProcessList {
    TCriticalSection Lock;
    std::vector<std::string> Names;

    // The list's match ignores case.
    std::vector<std::string>::iterator Find(const std::string& Name) {
        return std::find_if(Names.begin(), Names.end(),
                            [&](const std::string& N) { return ::strcasecmp(N.c_str(), Name.c_str()) == 0; });
    }
};

TProcessList& ProcessList() {
    static TProcessList* Instance = new TProcessList;
    return *Instance;
}

std::string FullFileName(const std::string& Path, const std::string& FileName) {
    if (Path.empty()) return FileName;
    return Path.back() == '/' ? Path + FileName : Path + "/" + FileName;
}

// SDL's environment access on this platform is the C library's.
void* CLibrarySymbol(const char* Name) {
    if (std::string(Name) == "SDL_getenv") return reinterpret_cast<void*>(&::getenv);
    if (std::string(Name) == "SDL_putenv") return reinterpret_cast<void*>(&::putenv);
    return nullptr;
}

}  // namespace

TCriticalSection& SDLProcessLock() {
    return ProcessList().Lock;
}

TSDLLoader::~TSDLLoader() {
    Unload();
}

void* TSDLLoader::Symbol(const char* Name) const {
    if (!FModule) return nullptr;
    std::string Error;
    return ModuleSymbol(FModule.get(), Name, Error);
}

void TSDLLoader::Bind(const std::string& LibraryFileName) {
#define CORVANE_SDL_BIND(Name) BindEntryPoint(LibraryFileName, FModule.get(), #Name, false, FEntries.Name);
// The C library stands in only where the binding left the pointer null, so SDL's own export wins
// when it is present.
#define CORVANE_SDL_BIND_ENV(Name)                                              \
    BindEntryPoint(LibraryFileName, FModule.get(), #Name, true, FEntries.Name); \
    if (!FEntries.Name) FEntries.Name = reinterpret_cast<sdltypes::Name>(CLibrarySymbol(#Name));
#define CORVANE_SDL_BIND_OPTIONAL(Name) \
    BindEntryPoint(LibraryFileName, FModule.get(), #Name, true, FEntries.Name);
    CORVANE_SDL_ENTRIES(CORVANE_SDL_BIND, CORVANE_SDL_BIND_ENV)
    CORVANE_SDL_DISPLAY_ENTRIES(CORVANE_SDL_BIND_OPTIONAL)
#undef CORVANE_SDL_BIND_OPTIONAL
#undef CORVANE_SDL_BIND
#undef CORVANE_SDL_BIND_ENV
    const SDL_version* V = FEntries.SDL_Linked_Version();
    if (V) FVersion = *V;
}

bool TSDLLoader::Load(const std::string& Path, const std::string& FileName) {
    const std::string FullName = FullFileName(Path, FileName);
    if (Loaded() && FLoadedPath == FullName) return true;
    TProcessList& List = ProcessList();
    TLock Guard(List.Lock);
    // Checked before anything is unloaded, so a refusal leaves the library held so far in place.
    if (List.Find(FullName) != List.Names.end()) {
        FLastErrorText = Format("%s alreay loaded in another instance.", FullName);
        return false;
    }
    // UnloadLocked and not Unload, since the lock is already held here.
    UnloadLocked();
    std::string Error;
    FModule = LoadLibraryFromFolder(Path, FileName, Error);
    if (!FModule) {
        FLastErrorText = Format("Load library %s error: %s", FullName, Error);
        return false;
    }
    try {
        Bind(FullName);
        FLoaded = true;
    } catch (const ELoadFunctionError& E) {
        FLastErrorText = E.what();
        FLoaded = false;
    }
    if (FLoaded) {
        FLoadedPath = FullName;
        List.Names.push_back(FullName);
    } else {
        // FLoaded is false and FLoadedPath empty at this point, so this drops the partly bound
        // table and the module without calling SDL_Quit or touching the list.
        UnloadLocked();
    }
    return FLoaded;
}

void TSDLLoader::Unload() {
    TLock Guard(ProcessList().Lock);
    UnloadLocked();
}

// The caller must hold the process list's lock. SDL_Quit has to run while the module is still
// mapped, and the table is emptied before the module goes, so that the loader keeps no pointer
// into it. On an empty loader this changes nothing.
void TSDLLoader::UnloadLocked() {
    FVersion = SDL_version{0, 0, 0};
    if (FLoaded) {
        FEntries.SDL_Linked_Version = nullptr;
        FEntries.SDL_Init = nullptr;
        // Not over a lost X connection: it would wait in Xlib for good.
        if (FEntries.SDL_Quit && LostXConnections() == 0) {
            // An exception from SDL's shutdown must not keep the module and the list entry from
            // being cleaned up; the destructor comes through here too.
            try {
                FEntries.SDL_Quit();
            } catch (...) {
            }
        }
        FLoaded = false;
    }
    FEntries = TSDLEntries();
    // Nor is SDL unloaded under its threads, which it could not end.
    if (LostXConnections() != 0)
        (void)FModule.release();
    else
        FModule.reset();
    // The path is set only by a successful load; erasing its name lets another loader take the
    // file.
    if (!FLoadedPath.empty()) {
        TProcessList& List = ProcessList();
        auto It = List.Find(FLoadedPath);
        if (It != List.Names.end()) List.Names.erase(It);
        FLoadedPath.clear();
    }
}

// Entries that are already in place are not written again: another player's
// threads may be reading them (the same library loaded under another name).
void InstallSDLEntries(const TSDLEntries& Entries) {
#define CORVANE_SDL_COPY(Name) \
    if (sdl::Name != Entries.Name) sdl::Name = Entries.Name;
    CORVANE_SDL_ENTRIES(CORVANE_SDL_COPY, CORVANE_SDL_COPY)
    CORVANE_SDL_DISPLAY_ENTRIES(CORVANE_SDL_COPY)
#undef CORVANE_SDL_COPY
}

// A default table holds only null pointers, so installing it empties the variables.
void ClearSDLEntries() {
    InstallSDLEntries(TSDLEntries());
}

// SDL_Init is a required entry, so it is set in each loaded table and can stand for the whole.
bool SDLEntriesInstalled() {
    return sdl::SDL_Init != nullptr;
}

}  // namespace corvane
