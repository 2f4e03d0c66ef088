// velmora-test-game: a stand-in for the game under Wine, installed as the runtime's bin/wine.
// It ignores its arguments and opens, owned by its own process, the windows listed in
// VELMORA_TEST_GAME_WINDOWS, and those of VELMORA_TEST_GAME_LATER once it receives SIGUSR1.
// A list is comma-separated KIND:WIDTHxHEIGHT entries, KIND being normal or dock. It runs until
// it is terminated.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

void open(xcb_ewmh_connection_t& ewmh, xcb_screen_t* screen, const char* list) {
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
        xcb_map_window(ewmh.connection, window);
    }
    xcb_flush(ewmh.connection);
}

}  // namespace

int main() {
    sigset_t later;
    sigemptyset(&later);
    sigaddset(&later, SIGUSR1);
    sigprocmask(SIG_BLOCK, &later, nullptr);
    const int signals = signalfd(-1, &later, SFD_CLOEXEC);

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
    open(ewmh, screen, std::getenv("VELMORA_TEST_GAME_WINDOWS"));

    pollfd watched[] = {{signals, POLLIN, 0}, {xcb_get_file_descriptor(connection), POLLIN, 0}};
    while (::poll(watched, 2, -1) >= 0 && !xcb_connection_has_error(connection)) {
        if (watched[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == sizeof info) {
                open(ewmh, screen, std::getenv("VELMORA_TEST_GAME_LATER"));
            }
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) std::free(event);
    }
    return 0;
}
