#include <corvane/NativeWindow.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/DynamicLibrary.h"
#include "platform/XConnection.h"

namespace corvane {
namespace {

// The few X11 calls used here, declared as the X11 headers declare them but
// with opaque types, so that nothing of X11 is needed at build time.
struct TXWindowAttributes {
    int x, y;
    int width, height;
    int border_width;
    int depth;
    void* visual;
    unsigned long root;
    int c_class;
    int bit_gravity;
    int win_gravity;
    int backing_store;
    unsigned long backing_planes;
    unsigned long backing_pixel;
    int save_under;
    unsigned long colormap;
    int map_installed;
    int map_state;
    long all_event_masks;
    long your_event_mask;
    long do_not_propagate_mask;
    int override_redirect;
    void* screen;
};
using TXOpenDisplay = void* (*)(const char*);
using TXCloseDisplay = int (*)(void*);
using TXGetWindowAttributes = int (*)(void*, unsigned long, TXWindowAttributes*);
using TXErrorHandler = int (*)(void*, void*);
using TXSetErrorHandler = TXErrorHandler (*)(TXErrorHandler);
using TXSync = int (*)(void*, int);
using TXIOErrorHandler = int (*)(void*);
using TXSetIOErrorHandler = TXIOErrorHandler (*)(TXIOErrorHandler);
using TXIOErrorExitHandler = void (*)(void*, void*);
using TXSetIOErrorExitHandler = void (*)(void*, TXIOErrorExitHandler, void*);

struct TX11 {
    TModuleHandle Module = nullptr;
    TXOpenDisplay OpenDisplay = nullptr;
    TXCloseDisplay CloseDisplay = nullptr;
    TXGetWindowAttributes GetWindowAttributes = nullptr;
    TXSetErrorHandler SetErrorHandler = nullptr;
    TXSync Sync = nullptr;
    TXSetIOErrorHandler SetIOErrorHandler = nullptr;
    TXSetIOErrorExitHandler SetIOErrorExitHandler = nullptr;  // libX11 1.7 and later
    bool Usable() const {
        return OpenDisplay && CloseDisplay && GetWindowAttributes && SetErrorHandler && Sync;
    }
};

// Loaded once, kept for the process's life.
const TX11& X11() {
    static TX11 Lib = [] {
        TX11 L;
        std::string Error;
        L.Module = LoadModule("libX11.so.6", Error);
        if (!L.Module) return L;
        L.OpenDisplay = reinterpret_cast<TXOpenDisplay>(ModuleSymbol(L.Module, "XOpenDisplay", Error));
        L.CloseDisplay = reinterpret_cast<TXCloseDisplay>(ModuleSymbol(L.Module, "XCloseDisplay", Error));
        L.GetWindowAttributes =
            reinterpret_cast<TXGetWindowAttributes>(ModuleSymbol(L.Module, "XGetWindowAttributes", Error));
        L.SetErrorHandler =
            reinterpret_cast<TXSetErrorHandler>(ModuleSymbol(L.Module, "XSetErrorHandler", Error));
        L.Sync = reinterpret_cast<TXSync>(ModuleSymbol(L.Module, "XSync", Error));
        L.SetIOErrorHandler =
            reinterpret_cast<TXSetIOErrorHandler>(ModuleSymbol(L.Module, "XSetIOErrorHandler", Error));
        L.SetIOErrorExitHandler = reinterpret_cast<TXSetIOErrorExitHandler>(
            ModuleSymbol(L.Module, "XSetIOErrorExitHandler", Error));
        return L;
    }();
    return Lib;
}

// A bad window id gives an X error, which must not end the process.
int IgnoreXError(void*, void*) {
    return 0;
}

std::atomic<uint32_t> LostConnections{0};
// The handler of X errors the kit's replaced; called while no connection was lost.
std::atomic<TXErrorHandler> EarlierErrorHandler{nullptr};

int NoteLostConnection(void*) {
    LostConnections.fetch_add(1);
    return 0;
}

// Called after NoteLostConnection in place of Xlib's exit: returning lets the
// call on the broken connection return, and later calls on it return at once.
void KeepRunning(void*, void*) {}

// Once a connection is lost, the other connection to the same server reports
// the lost window's resources as errors: they are expected, not fatal.
int OnXError(void* Display, void* Event) {
    if (LostConnections.load() > 0) return 0;
    const TXErrorHandler Earlier = EarlierErrorHandler.load();
    return Earlier ? Earlier(Display, Event) : 0;
}

}  // namespace

bool WindowClientSize(TWindowHandle Window, int& Width, int& Height) {
    Width = Height = 0;
    const TX11& X = X11();
    if (!Window || !X.Usable()) return false;
    static std::mutex Lock;  // the error handler is process-wide
    std::lock_guard<std::mutex> Guard(Lock);
    // A connection made right after another was closed may be turned away: try again after a pause.
    void* Display = nullptr;
    for (int Attempt = 0; Attempt < 4 && !Display; ++Attempt) {
        if (Attempt) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Display = X.OpenDisplay(nullptr);
    }
    if (!Display) return false;
    TXErrorHandler Previous = X.SetErrorHandler(IgnoreXError);
    TXWindowAttributes Attributes{};
    const bool Ok = X.GetWindowAttributes(Display, Window, &Attributes) != 0;
    X.Sync(Display, 0);
    X.SetErrorHandler(Previous);
    X.CloseDisplay(Display);
    if (!Ok) return false;
    Width = Attributes.width;
    Height = Attributes.height;
    return true;
}

bool GuardXConnections(void* const* Displays, int Count) {
    const TX11& X = X11();
    if (!X.SetIOErrorHandler || !X.SetIOErrorExitHandler || !X.SetErrorHandler) return false;
    static std::mutex Lock;
    std::lock_guard<std::mutex> Guard(Lock);
    X.SetIOErrorHandler(NoteLostConnection);
    const TXErrorHandler Earlier = X.SetErrorHandler(OnXError);
    if (Earlier != OnXError) EarlierErrorHandler = Earlier;
    for (int I = 0; I < Count; ++I)
        if (Displays[I]) X.SetIOErrorExitHandler(Displays[I], KeepRunning, nullptr);
    return true;
}

uint32_t LostXConnections() {
    return LostConnections.load();
}

}  // namespace corvane
