#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <memory>
#include <mutex>
#include <string>

namespace velmora {

// One connection to an X server, with the EWMH atoms interned.
class X11Connection {
  public:
    // Nothing when no X server answers at `displayName` (empty: $DISPLAY).
    static std::unique_ptr<X11Connection> open(const std::string& displayName);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* xcb() const { return ewmh_.connection; }
    xcb_ewmh_connection_t* ewmh() { return &ewmh_; }
    int screen() const { return screen_; }
    xcb_window_t root() const;
    bool broken() const;
    // Whether an EWMH window manager runs: the root names a check window that names itself.
    bool hasWindowManager();
    // The ICCCM atoms WM_STATE and WM_CHANGE_STATE, which EWMH does not intern.
    xcb_atom_t wmState() const { return wmState_; }
    xcb_atom_t wmChangeState() const { return wmChangeState_; }
    // The ICCCM atoms of the close request: WM_PROTOCOLS and WM_DELETE_WINDOW.
    xcb_atom_t wmProtocols() const { return wmProtocols_; }
    xcb_atom_t wmDeleteWindow() const { return wmDeleteWindow_; }

  private:
    X11Connection() = default;

    xcb_ewmh_connection_t ewmh_{};
    int screen_ = 0;
    xcb_atom_t wmState_ = XCB_ATOM_NONE;
    xcb_atom_t wmChangeState_ = XCB_ATOM_NONE;
    xcb_atom_t wmProtocols_ = XCB_ATOM_NONE;
    xcb_atom_t wmDeleteWindow_ = XCB_ATOM_NONE;
};

// The X display the desktop services talk to: connected on first use, and again after the
// connection was lost, so a display that comes and goes is followed.
class X11Display {
  public:
    // An empty name means the display in $DISPLAY.
    explicit X11Display(std::string name = {});

    // Nothing when no X server answers.
    std::shared_ptr<X11Connection> connection();

  private:
    std::string name_;
    std::mutex mutex_;
    std::shared_ptr<X11Connection> connection_;
};

}  // namespace velmora
