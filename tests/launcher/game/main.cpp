// velmora-test-game: a stand-in for the game under Wine, installed as the runtime's bin/wine.
// It ignores its arguments and opens, owned by its own process, the windows listed in
// VELMORA_TEST_GAME_WINDOWS, and those of VELMORA_TEST_GAME_LATER once it receives SIGUSR1.
// A list is comma-separated KIND:WIDTHxHEIGHT entries, KIND being normal or dock. Its windows
// take the window manager's close request (WM_DELETE_WINDOW); VELMORA_TEST_GAME_ON_CLOSE says
// what it does with one: "exit" (the default: it ends with status 0), "exit-after:SECONDS" (it
// ends that long after the first request, as a game that saves first) or "ignore"; a game that
// ignores them also stays when its display goes, which otherwise ends it with status 0. With
// VELMORA_TEST_GAME_ON_TERM=ignore it ignores SIGTERM. Otherwise it runs until it is ended. With
// VELMORA_TEST_GAME_SERVER=SECONDS it first starts a process that, as Wine's server does, keeps
// the descriptors it inherited and outlives the game by that long; it prints
// "velmora-test-game: server N" with that process's pid.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

struct Atoms {
    xcb_atom_t protocols;
    xcb_atom_t deleteWindow;
};

void open(xcb_ewmh_connection_t& ewmh, xcb_screen_t* screen, const Atoms& atoms, const char* list) {
    std::istringstream entries(list ? list : "");
    for (std::string entry; std::getline(entries, entry, ',');) {
        char kind[16] = {};
        unsigned width = 0, height = 0;
        if (std::sscanf(entry.c_str(), "%15[a-z]:%ux%u", kind, &width, &height) != 3) {
            std::cerr << "velmora-test-game: bad window " << entry << "\n";
            std::exit(2);
        }
        xcb_window_t window = xcb_generate_id(ewmh.connection);
        xcb_create_window(ewmh.connection, XCB_COPY_FROM_PARENT, window, screen->root, 40, 40,
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_ewmh_set_wm_pid(&ewmh, window, static_cast<uint32_t>(::getpid()));
        xcb_atom_t type = std::string(kind) == "dock" ? ewmh._NET_WM_WINDOW_TYPE_DOCK
                                                      : ewmh._NET_WM_WINDOW_TYPE_NORMAL;
        xcb_ewmh_set_wm_window_type(&ewmh, window, 1, &type);
        xcb_change_property(ewmh.connection, XCB_PROP_MODE_REPLACE, window, atoms.protocols,
                            XCB_ATOM_ATOM, 32, 1, &atoms.deleteWindow);
        xcb_map_window(ewmh.connection, window);
    }
    xcb_flush(ewmh.connection);
}

void startServer(double lingering) {
    const pid_t game = ::getpid();
    const pid_t server = ::fork();
    if (server != 0) {
        std::cout << "velmora-test-game: server " << server << std::endl;
        return;
    }
    while (::getppid() == game) ::usleep(20'000);
    ::usleep(static_cast<useconds_t>(lingering * 1e6));
    ::_exit(0);
}

bool isCloseRequest(const xcb_generic_event_t* event, const Atoms& atoms) {
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
    return message->type == atoms.protocols && message->data.data32[0] == atoms.deleteWindow;
}

}  // namespace

int main() {
    if (const char* lingering = std::getenv("VELMORA_TEST_GAME_SERVER")) {
        startServer(std::atof(lingering));
    }
    sigset_t later;
    sigemptyset(&later);
    sigaddset(&later, SIGUSR1);
    sigprocmask(SIG_BLOCK, &later, nullptr);
    const int signals = signalfd(-1, &later, SFD_CLOEXEC);
    const char* onTerm = std::getenv("VELMORA_TEST_GAME_ON_TERM");
    if (onTerm && std::string(onTerm) == "ignore") ::signal(SIGTERM, SIG_IGN);
    const std::string onClose = std::getenv("VELMORA_TEST_GAME_ON_CLOSE")
                                    ? std::getenv("VELMORA_TEST_GAME_ON_CLOSE")
                                    : "exit";
    const std::string after = "exit-after:";
    const double closingSeconds =
        onClose.starts_with(after) ? std::atof(onClose.c_str() + after.size()) : 0;

    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::cerr << "velmora-test-game: cannot open the display\n";
        return 1;
    }
    xcb_ewmh_connection_t ewmh{};
    if (!xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(connection, &ewmh), nullptr))
        return 1;
    xcb_screen_t* screen = ewmh.screens[screenNumber];
    const Atoms atoms{atom(connection, "WM_PROTOCOLS"), atom(connection, "WM_DELETE_WINDOW")};
    open(ewmh, screen, atoms, std::getenv("VELMORA_TEST_GAME_WINDOWS"));

    std::optional<Clock::time_point> endAt;
    pollfd watched[] = {{signals, POLLIN, 0}, {xcb_get_file_descriptor(connection), POLLIN, 0}};
    for (;;) {
        int timeout = -1;
        if (endAt) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*endAt - Clock::now());
            if (left.count() <= 0) break;
            timeout = static_cast<int>(left.count());
        }
        if (::poll(watched, 2, timeout) < 0) break;
        if (xcb_connection_has_error(connection)) {
            // The display is gone; a game that ignores requests stays until it is ended.
            while (onClose == "ignore") ::pause();
            break;
        }
        if (watched[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == sizeof info) {
                open(ewmh, screen, atoms, std::getenv("VELMORA_TEST_GAME_LATER"));
            }
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if (isCloseRequest(event, atoms)) {
                std::cout << "velmora-test-game: close requested" << std::endl;
                if (onClose != "ignore" && !endAt) {
                    endAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(closingSeconds));
                }
            }
            std::free(event);
        }
    }
    std::cout << "velmora-test-game: closed" << std::endl;
    xcb_ewmh_connection_wipe(&ewmh);
    xcb_disconnect(connection);
    return 0;
}
