/*
 * Asks the X server about windows, sending each request and waiting for its reply at once, so that
 * an answer shows the state at the time of the call. A failed request gives an empty, false or
 * none answer instead of an exception, because a window may go away at any moment; a failed
 * connection throws. Replies that xcb allocates are released here before the method returns, so
 * callers get plain values.
 */
#include "tests/support/desktop/WindowProbe.h"

#include <cstdlib>
#include <stdexcept>

namespace velmora::test {

WindowProbe::WindowProbe(const std::string& display) : connection_(X11Connection::open(display)) {
    if (!connection_) throw std::runtime_error("cannot open " + display);
}

bool WindowProbe::viewable(xcb_window_t window) {
    xcb_connection_t* xcb = connection_->xcb();
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(xcb, xcb_get_window_attributes(xcb, window), nullptr);
    // Viewable asks more than mapped: a mapped window inside an unmapped parent, such as a hidden
    // frame, does not count.
    bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return result;
}

bool WindowProbe::ewmhHidden(xcb_window_t window) {
    xcb_ewmh_connection_t* ewmh = connection_->ewmh();
    xcb_ewmh_get_atoms_reply_t states{};
    if (!xcb_ewmh_get_wm_state_reply(ewmh, xcb_ewmh_get_wm_state(ewmh, window), &states, nullptr))
        return false;
    bool hidden = false;
    for (uint32_t i = 0; i < states.atoms_len; ++i)
        hidden = hidden || states.atoms[i] == ewmh->_NET_WM_STATE_HIDDEN;
    xcb_ewmh_get_atoms_reply_wipe(&states);
    return hidden;
}

xcb_window_t WindowProbe::activeWindow() {
    xcb_ewmh_connection_t* ewmh = connection_->ewmh();
    // Stays none when the root does not carry the property, as without a window manager.
    xcb_window_t active = XCB_WINDOW_NONE;
    xcb_ewmh_get_active_window_reply(ewmh, xcb_ewmh_get_active_window(ewmh, connection_->screen()),
                                     &active, nullptr);
    return active;
}

// The answer need not be a window: the server may also report XCB_INPUT_FOCUS_POINTER_ROOT, which
// is 1.
xcb_window_t WindowProbe::inputFocus() {
    xcb_connection_t* xcb = connection_->xcb();
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr);
    xcb_window_t focus = reply ? reply->focus : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return focus;
}

std::string WindowProbe::windowClass(xcb_window_t window) {
    xcb_connection_t* xcb = connection_->xcb();
    // The length is counted in units of four bytes, so 256 reads up to 1024 bytes.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        xcb, xcb_get_property(xcb, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    std::string value;
    if (reply)
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     xcb_get_property_value_length(reply));
    std::free(reply);
    // The instance name, a NUL, the class, a NUL.
    const std::size_t split = value.find('\0');
    if (split == std::string::npos) return {};
    // For "game", NUL, "Game", NUL, the split is 4 and the second NUL is at 9, so 9 - 4 - 1 = 4
    // characters are taken from 5. Without the second NUL the length is huge and substr stops at
    // the end.
    return value.substr(split + 1, value.find('\0', split + 1) - split - 1);
}

std::vector<xcb_window_t> WindowProbe::stacking() {
    xcb_ewmh_connection_t* ewmh = connection_->ewmh();
    xcb_ewmh_get_windows_reply_t list{};
    if (xcb_ewmh_get_client_list_stacking_reply(
            ewmh, xcb_ewmh_get_client_list_stacking(ewmh, connection_->screen()), &list, nullptr)) {
        std::vector<xcb_window_t> windows(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);
        return windows;
    }
    // The root's children also come bottom to top, but they include unmapped and override-redirect
    // windows, and frames in place of the clients inside them.
    xcb_connection_t* xcb = connection_->xcb();
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(xcb, xcb_query_tree(xcb, connection_->root()), nullptr);
    if (!tree) return {};
    xcb_window_t* children = xcb_query_tree_children(tree);
    std::vector<xcb_window_t> windows(children, children + xcb_query_tree_children_length(tree));
    std::free(tree);
    return windows;
}

std::optional<WindowProbe::Frame> WindowProbe::frameOnScreen(xcb_window_t window) {
    xcb_connection_t* xcb = connection_->xcb();
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(xcb, xcb_get_geometry(xcb, window), nullptr);
    if (!geometry) return std::nullopt;
    // The geometry's own position is relative to the parent, which is the frame once a manager has
    // reparented the window, so the window's corner is translated to the root instead.
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        xcb, xcb_translate_coordinates(xcb, window, connection_->root(), 0, 0), nullptr);
    if (!origin) {
        std::free(geometry);
        return std::nullopt;
    }
    Frame frame{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    std::free(origin);
    std::free(geometry);
    xcb_ewmh_get_extents_reply_t extents{};
    xcb_ewmh_connection_t* ewmh = connection_->ewmh();
    if (xcb_ewmh_get_frame_extents_reply(ewmh, xcb_ewmh_get_frame_extents(ewmh, window), &extents,
                                         nullptr)) {
        // A client of 800x600 at 105,130 with extents of 5 left, 5 right, 30 top and 5 bottom
        // gives 100,100 and 810x635. Without the property the client's own rectangle stands.
        frame.x -= static_cast<int>(extents.left);
        frame.y -= static_cast<int>(extents.top);
        frame.width += static_cast<int>(extents.left + extents.right);
        frame.height += static_cast<int>(extents.top + extents.bottom);
    }
    return frame;
}

// The size comes from the data the server sent when the connection was made, so a later change of
// resolution does not show.
WindowProbe::Frame WindowProbe::screen() {
    const xcb_screen_t* screen = connection_->ewmh()->screens[connection_->screen()];
    return {0, 0, screen->width_in_pixels, screen->height_in_pixels};
}

}  // namespace velmora::test
