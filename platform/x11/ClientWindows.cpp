/*
 * Builds a snapshot of the display's client windows from their X properties and attributes. The
 * window ids are gathered first, from the window manager's list plus the root's override-redirect
 * children, or from the root alone when there is no such list. The queries for all of them then go
 * out together and the replies are read back by index, so cookies[i] must stay the answer to
 * windows[i]. Windows can vanish between the steps, so missing replies are ordinary here and do
 * not fail the call.
 */
#include "platform/x11/ClientWindows.h"

#include <cstdlib>
#include <memory>
#include <optional>

namespace velmora {

namespace {

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// XCB hands out replies from malloc and leaves freeing to the caller; a null reply is held as an
// empty pointer, which callers test for.
template <typename Reply>
ReplyPtr<Reply> own(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

constexpr uint32_t kIconicState = 3;

std::vector<xcb_window_t> rootChildren(X11Connection& connection) {
    auto tree = own(xcb_query_tree_reply(
        connection.xcb(), xcb_query_tree(connection.xcb(), connection.root()), nullptr));
    if (!tree) return {};
    xcb_window_t* children = xcb_query_tree_children(tree.get());
    // The child array lies inside the reply, which is freed on return, so the ids are copied out.
    return std::vector<xcb_window_t>(children,
                                     children + xcb_query_tree_children_length(tree.get()));
}

// Nothing when no window manager keeps a client list.
std::optional<std::vector<xcb_window_t>> managedClients(X11Connection& connection) {
    xcb_ewmh_connection_t* ewmh = connection.ewmh();
    // The stacking list is asked for first because it runs bottom to top; the plain client list is
    // in mapping order and serves only when the first is missing.
    for (auto request : {&xcb_ewmh_get_client_list_stacking, &xcb_ewmh_get_client_list}) {
        xcb_ewmh_get_windows_reply_t list{};
        if (xcb_ewmh_get_windows_reply(ewmh, request(ewmh, connection.screen()), &list, nullptr)) {
            std::vector<xcb_window_t> windows(list.windows, list.windows + list.windows_len);
            xcb_ewmh_get_windows_reply_wipe(&list);
            // An empty list is still an answer: the caller then sees a manager with no clients,
            // not a missing manager.
            return windows;
        }
    }
    return std::nullopt;
}

// Nothing when the window is a desktop element.
std::optional<int> layerOf(X11Connection& connection, bool overrideRedirect,
                           xcb_get_property_cookie_t typeCookie) {
    xcb_ewmh_connection_t* ewmh = connection.ewmh();
    xcb_ewmh_get_atoms_reply_t types{};
    int layer = overrideRedirect ? kPopUpLayer : 0;
    // Without a readable type property the layer rests on override-redirect alone: 101 or 0.
    if (!xcb_ewmh_get_wm_window_type_reply(ewmh, typeCookie, &types, nullptr)) return layer;
    std::optional<int> result = layer;
    for (uint32_t i = 0; i < types.atoms_len; ++i) {
        xcb_atom_t type = types.atoms[i];
        // A desktop type outweighs the others wherever it stands: the list {DOCK, DESKTOP} first
        // gives 25, then nothing. The loop is left by break, not return, so that the atoms are
        // still wiped below.
        if (type == ewmh->_NET_WM_WINDOW_TYPE_DESKTOP) {
            result.reset();
            break;
        }
        // An override-redirect window keeps 101 even when it calls itself a dock or a
        // notification.
        if (layer == 0 && (type == ewmh->_NET_WM_WINDOW_TYPE_DOCK ||
                           type == ewmh->_NET_WM_WINDOW_TYPE_NOTIFICATION)) {
            result = kPanelLayer;
        }
    }
    xcb_ewmh_get_atoms_reply_wipe(&types);
    return result;
}

bool iconic(xcb_connection_t* xcb, xcb_get_property_cookie_t stateCookie) {
    auto reply = own(xcb_get_property_reply(xcb, stateCookie, nullptr));
    // The length is in bytes. A window without WM_STATE gives 0, and reading the 32-bit state then
    // would run past the value.
    if (!reply || xcb_get_property_value_length(reply.get()) < 4) return false;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get())) == kIconicState;
}

}  // namespace

std::vector<ClientWindow> clientWindows(X11Connection& connection) {
    xcb_connection_t* xcb = connection.xcb();
    xcb_ewmh_connection_t* ewmh = connection.ewmh();
    std::optional<std::vector<xcb_window_t>> managed = managedClients(connection);
    std::vector<xcb_window_t> windows = managed ? *managed : rootChildren(connection);
    // Beside the manager's clients, the root's children still hold the override-redirect windows
    // (menus, pop-ups), which no manager lists; the rest there are its frames and own windows.
    if (managed) {
        std::vector<xcb_window_t> children = rootChildren(connection);
        std::vector<xcb_get_window_attributes_cookie_t> cookies;
        for (xcb_window_t child : children)
            cookies.push_back(xcb_get_window_attributes(xcb, child));
        for (size_t i = 0; i < children.size(); ++i) {
            auto attributes = own(xcb_get_window_attributes_reply(xcb, cookies[i], nullptr));
            // A child destroyed since the tree was read has no attributes and is passed over.
            if (attributes && attributes->override_redirect) windows.push_back(children[i]);
        }
    }

    // Every question goes out before the first answer is awaited: one round trip for the lot.
    struct Cookies {
        xcb_get_property_cookie_t pid, type, state;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(windows.size());
    for (xcb_window_t window : windows) {
        cookies.push_back(
            {xcb_ewmh_get_wm_pid(ewmh, window), xcb_ewmh_get_wm_window_type(ewmh, window),
             xcb_get_property(xcb, 0, window, connection.wmState(), connection.wmState(), 0, 2),
             xcb_get_window_attributes(xcb, window), xcb_get_geometry(xcb, window)});
    }

    std::vector<ClientWindow> result;
    for (size_t i = 0; i < windows.size(); ++i) {
        const Cookies& c = cookies[i];
        uint32_t pid = 0;
        // All five replies are collected before the window can be skipped, so none stays queued in
        // the connection.
        bool hasPid = xcb_ewmh_get_wm_pid_reply(ewmh, c.pid, &pid, nullptr);
        auto attributes = own(xcb_get_window_attributes_reply(xcb, c.attributes, nullptr));
        auto geometry = own(xcb_get_geometry_reply(xcb, c.geometry, nullptr));
        bool overrideRedirect = attributes && attributes->override_redirect;
        std::optional<int> layer = layerOf(connection, overrideRedirect, c.type);
        bool isIconic = iconic(xcb, c.state);
        // A window destroyed meanwhile answers no attributes or geometry.
        if (!hasPid || pid == 0 || !attributes || !geometry || !layer) continue;
        result.push_back({windows[i], static_cast<pid_t>(pid), *layer, overrideRedirect,
                          attributes->map_state == XCB_MAP_STATE_VIEWABLE, isIconic,
                          geometry->width, geometry->height});
    }
    return result;
}

std::vector<ClientWindow> clientWindowsOf(X11Connection& connection, pid_t pid) {
    std::vector<ClientWindow> windows = clientWindows(connection);
    // Erasing keeps the order of the rest, which requestActivation() relies on when it takes the
    // last match as the main window.
    std::erase_if(windows, [pid](const ClientWindow& window) { return window.pid != pid; });
    return windows;
}

}  // namespace velmora
