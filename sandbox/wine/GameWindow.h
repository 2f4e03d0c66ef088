#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <string>

namespace velmora::sandbox {

// The game's one top-level X11 window, owned by this process (_NET_WM_PID) and titled like the
// real game's.
class GameWindow {
public:
    // Nothing when no display can be reached; the reason is in `why`.
    static std::unique_ptr<GameWindow> open(int width, int height, std::string& why);
    ~GameWindow();
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    // Handles the window's events until the deadline; answers false as soon as the user closes
    // the window or the display goes away.
    bool stayOpenUntil(std::chrono::steady_clock::time_point deadline);

private:
    GameWindow(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t deleteWindow);

    xcb_connection_t* connection_;
    xcb_window_t window_;
    xcb_atom_t deleteWindow_;
};

}  // namespace velmora::sandbox
