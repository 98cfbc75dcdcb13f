/*
 * Talks to the X server over the connection Qt already holds, to find the desktop's window and to
 * set or clear window backgrounds. Every public function starts from Connection(), which is null
 * when Qt does not run on X11; they then return false or 0, or do nothing. The search for the
 * desktop reads properties and waits for each reply, while the background calls send a request and
 * flush it.
 */
#include "X11Windows.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace corvane {
namespace {

// The connection belongs to Qt and must not be closed here. Before the application object exists
// there is none.
xcb_connection_t* Connection() {
    if (!qGuiApp) return nullptr;
    auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return X11 ? X11->connection() : nullptr;
}

xcb_screen_t* DefaultScreen(xcb_connection_t* C) {
    // The screen Qt's display names; the first one otherwise.
    int Number = 0;
    // Only a dot after the colon starts a screen number: ":0.1" gives 1, while "host.example:0"
    // stays at 0.
    if (const char* Display = std::getenv("DISPLAY")) {
        if (const char* Dot = std::strrchr(Display, '.'); Dot && std::strchr(Display, ':') < Dot)
            Number = std::atoi(Dot + 1);
    }
    xcb_screen_iterator_t It = xcb_setup_roots_iterator(xcb_get_setup(C));
    for (int I = 0; It.rem && I < Number; ++I) xcb_screen_next(&It);
    return It.rem ? It.data : nullptr;
}

// The 1 asks for existing atoms only, so a name nobody has registered gives XCB_ATOM_NONE instead
// of creating it.
xcb_atom_t Atom(xcb_connection_t* C, const char* Name) {
    xcb_intern_atom_reply_t* Reply = xcb_intern_atom_reply(
        C, xcb_intern_atom(C, 1, static_cast<uint16_t>(std::strlen(Name)), Name), nullptr);
    const xcb_atom_t Result = Reply ? Reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(Reply);
    return Result;
}

// The values of a 32-bit list property (atoms, windows); empty when absent.
std::vector<uint32_t> ListProperty(xcb_connection_t* C, xcb_window_t Window, xcb_atom_t Property,
                                   xcb_atom_t Type) {
    std::vector<uint32_t> Values;
    xcb_get_property_reply_t* Reply =
        xcb_get_property_reply(C, xcb_get_property(C, 0, Window, Property, Type, 0, 4096), nullptr);
    if (Reply && Reply->format == 32) {
        const auto* Data = static_cast<const uint32_t*>(xcb_get_property_value(Reply));
        // The length is in bytes, so 12 bytes make 3 values. At most 4096 values are requested.
        Values.assign(Data, Data + xcb_get_property_value_length(Reply) / 4);
    }
    std::free(Reply);
    return Values;
}

}  // namespace

bool RunningOnX11() {
    return Connection() != nullptr;
}

TWindowHandle DesktopWindow() {
    xcb_connection_t* C = Connection();
    xcb_screen_t* Screen = C ? DefaultScreen(C) : nullptr;
    if (!Screen) return 0;
    const xcb_window_t Root = Screen->root;
    const xcb_atom_t WindowType = Atom(C, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t Desktop = Atom(C, "_NET_WM_WINDOW_TYPE_DESKTOP");
    if (WindowType == XCB_ATOM_NONE || Desktop == XCB_ATOM_NONE) return Root;

    // The window manager's clients first, then the root's own children (a
    // desktop without a window manager).
    std::vector<uint32_t> Candidates = ListProperty(C, Root, Atom(C, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (xcb_query_tree_reply_t* Tree = xcb_query_tree_reply(C, xcb_query_tree(C, Root), nullptr)) {
        const xcb_window_t* Children = xcb_query_tree_children(Tree);
        Candidates.insert(Candidates.end(), Children, Children + xcb_query_tree_children_length(Tree));
        std::free(Tree);
    }
    for (uint32_t Window : Candidates) {
        // The type property is a list, so each entry is compared, not just the first.
        for (uint32_t Type : ListProperty(C, Window, WindowType, XCB_ATOM_ATOM))
            if (Type == Desktop) return Window;
    }
    return Root;
}

void SetBlackBackground(TWindowHandle Window) {
    xcb_connection_t* C = Connection();
    xcb_screen_t* Screen = C ? DefaultScreen(C) : nullptr;
    if (!Screen || !Window) return;
    const uint32_t Black = Screen->black_pixel;
    // This changes the attribute only; what is already on the screen stays until the window is
    // cleared or exposed.
    xcb_change_window_attributes(C, static_cast<xcb_window_t>(Window), XCB_CW_BACK_PIXEL, &Black);
    xcb_flush(C);
}

void ClearWindow(TWindowHandle Window, bool Exposures) {
    xcb_connection_t* C = Connection();
    if (!C || !Window) return;
    // A width and height of 0 reach to the window's far edges.
    xcb_clear_area(C, Exposures ? 1 : 0, static_cast<xcb_window_t>(Window), 0, 0, 0, 0);
    // Requests wait in a buffer, and without the flush the clearing could show late.
    xcb_flush(C);
}

}  // namespace corvane
