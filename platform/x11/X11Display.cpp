/*
 * Opens X connections, owns them and replaces them when they break. X11Connection::open() either
 * returns an object with its EWMH data filled in or cleans up and returns null, so the accessors
 * need no checks of their own. X11Display shares one such connection among its callers.
 */
#include "platform/x11/X11Display.h"

#include <cstdlib>
#include <cstring>

namespace velmora {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    // A failed request gives XCB_ATOM_NONE, and open() still succeeds.
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

std::unique_ptr<X11Connection> X11Connection::open(const std::string& displayName) {
    int screen = 0;
    xcb_connection_t* connection =
        xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screen);
    // xcb_connect() reports failure through an error state, not a null pointer, and even a failed
    // connection must be disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    std::unique_ptr<X11Connection> result(new X11Connection);
    // The screen number comes from the display name: ":0.1" gives 1.
    result->screen_ = screen;
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection, &result->ewmh_);
    if (!xcb_ewmh_init_atoms_replies(&result->ewmh_, cookies, nullptr)) {
        // The replies call freed the cookies and the screens; only the connection is left.
        result->ewmh_ = {};
        // With ewmh_ zeroed, the destructor of result returns early, so the connection is not
        // closed twice.
        xcb_disconnect(connection);
        return nullptr;
    }
    result->wmState_ = internAtom(connection, "WM_STATE");
    result->wmChangeState_ = internAtom(connection, "WM_CHANGE_STATE");
    result->wmProtocols_ = internAtom(connection, "WM_PROTOCOLS");
    result->wmDeleteWindow_ = internAtom(connection, "WM_DELETE_WINDOW");
    return result;
}

X11Connection::~X11Connection() {
    if (!ewmh_.connection) return;
    xcb_connection_t* connection = ewmh_.connection;
    // The wipe frees the EWMH data but does not close the connection, hence the pointer saved
    // above.
    xcb_ewmh_connection_wipe(&ewmh_);
    xcb_disconnect(connection);
}

xcb_window_t X11Connection::root() const {
    return ewmh_.screens[screen_]->root;
}

bool X11Connection::broken() const {
    return xcb_connection_has_error(ewmh_.connection) != 0;
}

bool X11Connection::hasWindowManager() {
    xcb_window_t check = XCB_WINDOW_NONE;
    if (!xcb_ewmh_get_supporting_wm_check_reply(
            &ewmh_, xcb_ewmh_get_supporting_wm_check(&ewmh_, root()), &check, nullptr)) {
        return false;
    }
    // A manager that died leaves the root property behind; its check window is then gone.
    xcb_window_t self = XCB_WINDOW_NONE;
    return xcb_ewmh_get_supporting_wm_check_reply(
               &ewmh_, xcb_ewmh_get_supporting_wm_check(&ewmh_, check), &self, nullptr) &&
           self == check;
}

X11Display::X11Display(std::string name) : name_(std::move(name)) {}

std::shared_ptr<X11Connection> X11Display::connection() {
    std::lock_guard lock(mutex_);
    // The old connection lives on until its last user lets go of it. When opening fails, null is
    // stored and the next call tries again.
    if (!connection_ || connection_->broken()) connection_ = X11Connection::open(name_);
    return connection_;
}

}  // namespace velmora
