#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <vector>

#include "platform/x11/X11Display.h"

namespace velmora {

// The layers given to windows that are not ordinary application windows.
inline constexpr int kPanelLayer = 25;   // docks, panels and notifications
inline constexpr int kPopUpLayer = 101;  // override-redirect windows: menus, tooltips, pop-ups

// A top-level client window that names its process.
struct ClientWindow {
    xcb_window_t id = XCB_WINDOW_NONE;
    pid_t pid = 0;
    int layer = 0;
    bool overrideRedirect = false;
    bool viewable = false;
    // Iconified: its ICCCM WM_STATE is IconicState.
    bool iconic = false;
    int width = 0;
    int height = 0;
};

// Every top-level client window with _NET_WM_PID, desktop elements left out: the window manager's
// clients bottom to top, then the override-redirect windows it does not manage; without a manager,
// the root's children bottom to top.
std::vector<ClientWindow> clientWindows(X11Connection& connection);

// The same, for one process only.
std::vector<ClientWindow> clientWindowsOf(X11Connection& connection, pid_t pid);

}  // namespace velmora
