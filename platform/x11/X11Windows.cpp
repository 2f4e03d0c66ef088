/*
 * Hides, shows, activates and closes a process's windows by sending X requests. Each operation
 * takes the current connection, asks once whether a window manager runs where that matters, lists
 * the process's windows and sends its requests, then flushes them in finish(). With a manager the
 * requests ask it to act; without one the code maps, unmaps, raises and focuses windows itself and
 * keeps WM_STATE up to date. Only requestActivation() reports failure by throwing; the others do
 * nothing when there is no display.
 */
#include "platform/x11/X11Windows.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/Error.h"
#include "platform/linux/ProcessStatus.h"
#include "platform/x11/ClientWindows.h"

namespace velmora {

namespace {

constexpr uint32_t kNormalState = 1;
// Serves both as the state stored in WM_STATE and as the value sent in a WM_CHANGE_STATE message.
constexpr uint32_t kIconicState = 3;

void sendToWindowManager(X11Connection& connection, xcb_window_t window, xcb_atom_t type,
                         uint32_t value) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = value;
    // The event goes to the root, with the window it concerns named inside. The substructure masks
    // deliver it to whoever selected those events there, which is the window manager.
    xcb_send_event(connection.xcb(), 0, connection.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

// Without a window manager we keep ICCCM's record ourselves, so that unhide finds what hide did.
void setWmState(X11Connection& connection, xcb_window_t window, uint32_t state) {
    // WM_STATE holds two values, the state and the icon window; there is no icon window here.
    const uint32_t value[2] = {state, XCB_WINDOW_NONE};
    xcb_change_property(connection.xcb(), XCB_PROP_MODE_REPLACE, window, connection.wmState(),
                        connection.wmState(), 32, 2, value);
}

void raise(X11Connection& connection, xcb_window_t window) {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection.xcb(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
}

void activate(X11Connection& connection, const ClientWindow& window, bool managed) {
    if (managed) {
        // Sent as a pager would: the launcher acts on the user's click, and a manager's
        // focus-stealing prevention would hold back a request marked as the application's own.
        xcb_ewmh_request_change_active_window(connection.ewmh(), connection.screen(), window.id,
                                              XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME,
                                              XCB_WINDOW_NONE);
        return;
    }
    // The server refuses focus to a window that is not viewable, so an iconic one is mapped first;
    // requests on one connection are carried out in order.
    if (window.iconic) {
        xcb_map_window(connection.xcb(), window.id);
        setWmState(connection, window.id, kNormalState);
    }
    raise(connection, window.id);
    // Should the window go away later, the focus falls back to its parent.
    xcb_set_input_focus(connection.xcb(), XCB_INPUT_FOCUS_PARENT, window.id, XCB_CURRENT_TIME);
}

// ICCCM lets a client be sent WM_DELETE_WINDOW only on a window that lists it in WM_PROTOCOLS.
bool takesCloseRequest(X11Connection& connection, xcb_get_property_cookie_t protocolsCookie) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection.xcb(), protocolsCookie, nullptr);
    if (!reply) return false;
    bool takes = false;
    // A window without the property answers with format 0 and no type, so it counts as not taking
    // the request.
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes and an atom takes four: 8 bytes are two atoms.
        const int count = xcb_get_property_value_length(reply) / 4;
        takes = std::find(atoms, atoms + count, connection.wmDeleteWindow()) != atoms + count;
    }
    std::free(reply);
    return takes;
}

void sendCloseRequest(X11Connection& connection, xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = connection.wmProtocols();
    event.data.data32[0] = connection.wmDeleteWindow();
    event.data.data32[1] = XCB_CURRENT_TIME;
    // No event mask: the event goes to the client that made the window.
    xcb_send_event(connection.xcb(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
}

// Our connection asks for no events; what arrives is errors about windows that vanished meanwhile.
void finish(X11Connection& connection) {
    // The poll below does not wait, so an error that arrives later stays queued until the next
    // finish() on this connection frees it.
    xcb_flush(connection.xcb());
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection.xcb())) std::free(event);
}

std::string reopenFailure(pid_t pid, const std::string& reason) {
    return "The reopen request to process " + std::to_string(pid) + " failed: " + reason + ".";
}

// Waits for a round trip, so the requests sent before it have been taken by the server.
void awaitServer(X11Connection& connection, pid_t pid, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    xcb_connection_t* xcb = connection.xcb();
    // The focus itself is of no interest: this is a cheap request that has a reply, and the server
    // handles a connection's requests in order, so its reply shows that the earlier ones were
    // processed.
    const unsigned int sequence = xcb_get_input_focus(xcb).sequence;
    // Polling for a reply does not send what is buffered; without the flush the loop would wait
    // for an answer to a question still held here.
    xcb_flush(xcb);
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // This is also true when the connection broke, with both pointers left null, so broken()
        // must be asked before the wait counts as a success.
        if (xcb_poll_for_reply(xcb, sequence, &reply, &error)) {
            std::free(reply);
            std::free(error);
            if (connection.broken())
                throw PlatformError(reopenFailure(pid, "the connection to the X server was lost"));
            return;
        }
        // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with a zero timeout. The
        // reply is looked for before the deadline is tested, so even a timeout of 0 gets one look.
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0) {
            std::ostringstream text;
            text << "the X server did not answer within " << timeoutSeconds << " s";
            throw PlatformError(reopenFailure(pid, text.str()));
        }
        // The wait may end early, through a signal or other data on the connection; the loop then
        // looks again with the time that is left.
        pollfd descriptor{xcb_get_file_descriptor(xcb), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(remaining.count()));
    }
}

}  // namespace

X11Windows::X11Windows(std::shared_ptr<X11Display> display) : display_(std::move(display)) {}

void X11Windows::hide(pid_t pid) {
    std::shared_ptr<X11Connection> connection = display_->connection();
    if (!connection) return;
    const bool managed = connection->hasWindowManager();
    for (const ClientWindow& window : clientWindowsOf(*connection, pid)) {
        // Windows already hidden are left alone, and so are pop-ups, which the window manager does
        // not handle.
        if (window.overrideRedirect || !window.viewable) continue;
        if (managed) {
            sendToWindowManager(*connection, window.id, connection->wmChangeState(), kIconicState);
        } else {
            xcb_unmap_window(connection->xcb(), window.id);
            setWmState(*connection, window.id, kIconicState);
        }
    }
    finish(*connection);
}

void X11Windows::unhide(pid_t pid) {
    std::shared_ptr<X11Connection> connection = display_->connection();
    if (!connection) return;
    const bool managed = connection->hasWindowManager();
    for (const ClientWindow& window : clientWindowsOf(*connection, pid)) {
        if (window.overrideRedirect || !window.iconic) continue;
        // A map request on an iconic client is the ICCCM way back to the normal state.
        xcb_map_window(connection->xcb(), window.id);
        // A window manager writes WM_STATE itself when it handles the map request.
        if (!managed) setWmState(*connection, window.id, kNormalState);
    }
    finish(*connection);
}

void X11Windows::activateAll(pid_t pid) {
    std::shared_ptr<X11Connection> connection = display_->connection();
    if (!connection) return;
    const bool managed = connection->hasWindowManager();
    for (const ClientWindow& window : clientWindowsOf(*connection, pid)) {
        // A window neither viewable nor iconic was never shown or has been withdrawn by its
        // application, so it is not forced onto the screen. The rest are activated in list order,
        // bottom to top, so without a manager each is raised above the one before and their
        // stacking is kept.
        if (window.overrideRedirect || !(window.viewable || window.iconic)) continue;
        activate(*connection, window, managed);
    }
    finish(*connection);
}

int X11Windows::requestClose(pid_t pid) {
    std::shared_ptr<X11Connection> connection = display_->connection();
    if (!connection) return 0;
    std::vector<ClientWindow> windows = clientWindowsOf(*connection, pid);
    std::erase_if(windows, [](const ClientWindow& window) {
        return window.overrideRedirect || !(window.viewable || window.iconic);
    });
    std::vector<xcb_get_property_cookie_t> protocols;
    for (const ClientWindow& window : windows) {
        // All questions go out before the first answer is read, so protocols[i] belongs to
        // windows[i]. The length counts 4-byte units: at most 32 atoms are read.
        protocols.push_back(xcb_get_property(connection->xcb(), 0, window.id,
                                             connection->wmProtocols(), XCB_ATOM_ATOM, 0, 32));
    }
    int asked = 0;
    for (size_t i = 0; i < windows.size(); ++i) {
        if (!takesCloseRequest(*connection, protocols[i])) continue;
        sendCloseRequest(*connection, windows[i].id);
        // Counts requests sent, not windows closed: the application may still ask its user or
        // refuse.
        ++asked;
    }
    finish(*connection);
    return asked;
}

void X11Windows::requestActivation(pid_t pid, double timeoutSeconds) {
    // Tested before the display, so that an ended process, a zombie included, is reported as such
    // and not as one without a window.
    if (!processRunning(pid)) throw PlatformError(reopenFailure(pid, "the process is not running"));
    std::shared_ptr<X11Connection> connection = display_->connection();
    if (!connection) throw PlatformError(reopenFailure(pid, "no X display is available"));
    std::optional<ClientWindow> main;
    for (const ClientWindow& window : clientWindowsOf(*connection, pid)) {
        // The last match wins. The list runs bottom to top, so this is the topmost ordinary
        // window: layers 0, 0, 25 give the second. Panels and pop-ups have other layers and are
        // never chosen.
        if (window.layer == 0 && (window.viewable || window.iconic)) main = window;
    }
    if (!main) throw PlatformError(reopenFailure(pid, "the process has no window"));
    activate(*connection, *main, connection->hasWindowManager());
    // This confirms that the X server took the request, not that a window manager acted on it.
    // Errors that came in during the wait are freed by finish() afterwards.
    awaitServer(*connection, pid, timeoutSeconds);
    finish(*connection);
}

}  // namespace velmora
