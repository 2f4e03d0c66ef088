#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/X11Display.h"

namespace velmora::test {

// Reads window state on a test's X server the way an observer would, over its own connection.
class WindowProbe {
  public:
    explicit WindowProbe(const std::string& display);

    bool viewable(xcb_window_t window);
    // _NET_WM_STATE holds _NET_WM_STATE_HIDDEN (set by the window manager when it iconifies).
    bool ewmhHidden(xcb_window_t window);
    // The root's _NET_ACTIVE_WINDOW, as the window manager keeps it.
    xcb_window_t activeWindow();
    xcb_window_t inputFocus();
    // The class half of WM_CLASS, which desktops match with an entry's StartupWMClass.
    std::string windowClass(xcb_window_t window);
    // Client windows bottom to top: the manager's stacking list, else the root's children.
    std::vector<xcb_window_t> stacking();
    // Where a client window is on the screen with the frame the window manager put around it
    // (_NET_FRAME_EXTENTS), in the screen's pixels; nothing for a window that is gone.
    struct Frame {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<Frame> frameOnScreen(xcb_window_t window);
    // The screen's size in pixels.
    Frame screen();

  private:
    std::unique_ptr<X11Connection> connection_;
};

}  // namespace velmora::test
