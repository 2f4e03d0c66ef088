/*
 * Talks to the X server through xcb to show one window and wait until it is closed or a deadline
 * passes. open connects, creates the window, describes it to the window manager and only then maps
 * it; the object it returns owns the connection and releases it in the destructor. The atom for
 * WM_DELETE_WINDOW is kept from open because stayOpenUntil needs it to recognize a close request.
 */
#include "sandbox/wine/GameWindow.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace velmora::sandbox {

namespace {

xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data());
    // Waits for the server's answer, so each call costs a round trip. The reply belongs to the
    // caller, and freeing a null one is harmless.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

void setProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                 xcb_atom_t type, uint8_t format, uint32_t count, const void* data) {
    // The count is in units of the format, not bytes: the nine-letter title is 9 at format 8, the
    // process id 1 at format 32.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, format, count, data);
}

}  // namespace

std::unique_ptr<GameWindow> GameWindow::open(int width, int height, std::string& why) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        // xcb_connect returns an object even when it fails, and that object must be released too.
        xcb_disconnect(connection);
        const char* display = std::getenv("DISPLAY");
        why = display ? std::string("cannot open display ") + display : "no DISPLAY is set";
        return nullptr;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    // The values must follow the order of their mask bits, background pixel before event mask.
    // Structure notification is what delivers XCB_DESTROY_NOTIFY.
    const uint32_t values[] = {0x1c2a3a, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

    constexpr std::string_view title = "Vesperine";
    constexpr char windowClass[] = "engine.exe\0Vesperine";
    const uint32_t pid = static_cast<uint32_t>(getpid());
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    const xcb_atom_t deleteWindow = atom(connection, "WM_DELETE_WINDOW");
    setProperty(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(), title.data());
    setProperty(connection, window, atom(connection, "_NET_WM_NAME"), utf8, 8, title.size(), title.data());
    // WM_CLASS holds two NUL-terminated strings, instance then class. sizeof counts both
    // terminators: 10 + 1 + 9 + 1 = 21 bytes.
    setProperty(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof windowClass, windowClass);
    setProperty(connection, window, atom(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    // Announcing this protocol makes the window manager send a message on close instead of cutting
    // the connection.
    setProperty(connection, window, atom(connection, "WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1, &deleteWindow);
    xcb_map_window(connection, window);
    xcb_flush(connection);
    return std::unique_ptr<GameWindow>(new GameWindow(connection, window, deleteWindow));
}

GameWindow::GameWindow(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t deleteWindow)
    : connection_(connection), window_(window), deleteWindow_(deleteWindow) {}

GameWindow::~GameWindow() {
    xcb_destroy_window(connection_, window_);
    xcb_flush(connection_);
    xcb_disconnect(connection_);
}

bool GameWindow::stayOpenUntil(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // The top bit marks events sent by another client, as close requests are: 0xa1 becomes
            // 0x21, XCB_CLIENT_MESSAGE.
            const auto type = event->response_type & 0x7f;
            bool closed = type == XCB_DESTROY_NOTIFY;
            if (type == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                closed = message->data.data32[0] == deleteWindow_;
            }
            std::free(event);
            if (closed) return false;
        }
        // A null event means either an empty queue or a broken connection; without this test a
        // broken one would keep the loop spinning.
        if (xcb_connection_has_error(connection_)) return false;
        // Rounds down to whole milliseconds, so the answer can come just under one millisecond
        // before the deadline.
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) return true;
        pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(left));
    }
}

}  // namespace velmora::sandbox
