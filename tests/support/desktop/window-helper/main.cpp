// velmora-test-window KIND:WIDTHxHEIGHT…
// Opens one top-level window per argument on $DISPLAY, owned by this process, prints
// "ready" and the window ids in decimal on one line once the server has them all, and stays
// until killed. KIND is normal, dock, notification, desktop, override (override-redirect),
// nopid (a normal window without _NET_WM_PID) or noclose (a normal window that does not take the
// close request). Every other window takes it (WM_DELETE_WINDOW in WM_PROTOCOLS); each one that
// arrives is printed as "close" and the window's id, and changes nothing.
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

struct WindowRequest {
    std::string kind;
    uint16_t width = 0;
    uint16_t height = 0;
};

bool parse(const std::string& argument, WindowRequest& request) {
    size_t colon = argument.find(':');
    if (colon == std::string::npos) return false;
    request.kind = argument.substr(0, colon);
    unsigned width = 0, height = 0;
    char extra = 0;
    if (std::sscanf(argument.c_str() + colon + 1, "%ux%u%c", &width, &height, &extra) != 2)
        return false;
    if (width == 0 || height == 0 || width > 10000 || height > 10000) return false;
    request.width = static_cast<uint16_t>(width);
    request.height = static_cast<uint16_t>(height);
    return request.kind == "normal" || request.kind == "dock" || request.kind == "notification" ||
           request.kind == "desktop" || request.kind == "override" || request.kind == "nopid" ||
           request.kind == "noclose";
}

xcb_atom_t typeAtom(xcb_ewmh_connection_t& ewmh, const std::string& kind) {
    if (kind == "dock") return ewmh._NET_WM_WINDOW_TYPE_DOCK;
    if (kind == "notification") return ewmh._NET_WM_WINDOW_TYPE_NOTIFICATION;
    if (kind == "desktop") return ewmh._NET_WM_WINDOW_TYPE_DESKTOP;
    return ewmh._NET_WM_WINDOW_TYPE_NORMAL;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::cerr << "velmora-test-window: cannot open the display\n";
        return 1;
    }
    xcb_ewmh_connection_t ewmh{};
    if (!xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(connection, &ewmh), nullptr))
        return 1;
    xcb_screen_t* screen = ewmh.screens[screenNumber];
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(connection, "WM_DELETE_WINDOW");

    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string ids = "ready";
    for (int i = 1; i < argc; ++i) {
        WindowRequest request;
        if (!parse(argv[i], request)) {
            std::cerr << "velmora-test-window: bad window " << argv[i] << "\n";
            return 2;
        }
        xcb_window_t window = xcb_generate_id(connection);
        const uint32_t values[] = {screen->white_pixel, request.kind == "override" ? 1u : 0u};
        const int16_t offset = static_cast<int16_t>(20 * i);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, offset, offset,
                          request.width, request.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                          values);
        std::string title = std::string("velmora-test-window ") + argv[i];
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, static_cast<uint32_t>(title.size()), title.data());
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE,
                            XCB_ATOM_STRING, 8, static_cast<uint32_t>(std::strlen(host)), host);
        if (request.kind != "nopid")
            xcb_ewmh_set_wm_pid(&ewmh, window, static_cast<uint32_t>(::getpid()));
        xcb_atom_t type = typeAtom(ewmh, request.kind);
        xcb_ewmh_set_wm_window_type(&ewmh, window, 1, &type);
        if (request.kind != "noclose") {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM,
                                32, 1, &deleteWindow);
        }
        xcb_map_window(connection, window);
        ids += ' ';
        ids += std::to_string(window);
    }
    // A round trip: every request above has been handled when its answer comes.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    std::cout << ids << std::endl;

    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->type == protocols &&
            message->data.data32[0] == deleteWindow) {
            std::cout << "close " << message->window << std::endl;
        }
        std::free(event);
    }
    xcb_ewmh_connection_wipe(&ewmh);
    xcb_disconnect(connection);
    return 0;
}
