#include "tests/support/desktop/XServer.h"

#include <algorithm>
#include <stdexcept>

#include "platform/x11/X11Display.h"
#include "tests/support/desktop/Eventually.h"

namespace velmora::test {

namespace {

bool listedAsClient(X11Connection& connection, xcb_window_t window) {
    xcb_ewmh_connection_t* ewmh = connection.ewmh();
    xcb_ewmh_get_windows_reply_t clients{};
    if (!xcb_ewmh_get_client_list_reply(ewmh, xcb_ewmh_get_client_list(ewmh, connection.screen()),
                                        &clients, nullptr)) {
        return false;
    }
    const bool listed = std::find(clients.windows, clients.windows + clients.windows_len, window) !=
                        clients.windows + clients.windows_len;
    xcb_ewmh_get_windows_reply_wipe(&clients);
    return listed;
}

// openbox announces itself before its event loop runs, and a window mapped in between is never
// managed. It is ready once a freshly mapped window of ours is; each try uses a new window.
bool managesNewWindows(X11Connection& connection) {
    xcb_connection_t* xcb = connection.xcb();
    const xcb_screen_t* screen = connection.ewmh()->screens[connection.screen()];
    return eventually(
        [&] {
            const xcb_window_t window = xcb_generate_id(xcb);
            xcb_create_window(xcb, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            xcb_map_window(xcb, window);
            xcb_flush(xcb);
            const bool managed =
                eventually([&] { return listedAsClient(connection, window); }, 0.5);
            xcb_destroy_window(xcb, window);
            xcb_flush(xcb);
            return managed;
        },
        30);
}

}  // namespace

XServer::XServer(Manager manager, const std::string& screen) {
    // -displayfd lets the server take the first free display number itself and tell it once it
    // listens, which is race-free against other servers started at the same moment.
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-screen", "0", screen + "x24", "-nolisten", "tcp", "-noreset"});
    const std::string number = server_->readLine(20);
    display_ = ":" + number;
    std::unique_ptr<X11Connection> connection;
    if (!eventually([&] { return (connection = X11Connection::open(display_)) != nullptr; }, 10)) {
        throw std::runtime_error("Xvfb on " + display_ + " accepts no connection");
    }
    if (manager == Manager::openbox) {
        manager_ =
            std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"},
                                           std::vector<std::string>{environment()});
        if (!eventually([&] { return connection->hasWindowManager(); }, 30) ||
            !managesNewWindows(*connection)) {
            throw std::runtime_error("openbox did not start on " + display_);
        }
    }
}

XServer::~XServer() {
    stop();
}

void XServer::stop() {
    manager_.reset();
    server_.reset();
}

}  // namespace velmora::test
