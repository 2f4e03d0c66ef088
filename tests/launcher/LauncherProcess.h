#pragma once

#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/ClientWindows.h"
#include "platform/x11/X11WindowList.h"
#include "platform/x11/X11Windows.h"
#include "tests/launcher/LauncherFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/desktop/Eventually.h"
#include "tests/support/desktop/PrivateSessionBus.h"
#include "tests/support/desktop/WindowProbe.h"
#include "tests/support/desktop/XServer.h"

namespace velmora::test {

// The launcher as a process, through its harness, on a private X server with openbox: how to
// start it, find its window, and act on it as the user and the desktop would.
class LauncherProcessTest : public LauncherFixture {
  public:
    // `screen`: the X server's screen, "WIDTHxHEIGHT".
    explicit LauncherProcessTest(const std::string& screen = "1920x1200")
        : server(XServer::Manager::openbox, screen) {}

    // The harness over this installation on this X server, in `mode` (see the harness); its
    // standard error goes to `errors` when one is given.
    std::unique_ptr<ChildProcess> harness(const std::string& mode,
                                          std::vector<std::string> environment = {},
                                          const std::optional<std::filesystem::path>& errors = {}) {
        environment.push_back(server.environment());
        environment.push_back("QT_QPA_PLATFORM=xcb");
        std::vector<std::string> command{VELMORA_LAUNCHER_HARNESS, (dir / "home").string(),
                                         constants.codesignTool.string(), constants.stockManifest,
                                         mode};
        if (errors) {
            command.insert(command.begin(),
                           {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", errors->string()});
        }
        return std::make_unique<ChildProcess>(std::move(command), std::move(environment));
    }
    // The harness, once its launch sequence has reached the update stage.
    std::unique_ptr<ChildProcess> start(const std::string& mode,
                                        std::vector<std::string> environment = {},
                                        const std::optional<std::filesystem::path>& errors = {}) {
        auto launcher = harness(mode, std::move(environment), errors);
        EXPECT_EQ(launcher->readLine(30), "updating");
        return launcher;
    }
    // Waits until the launcher's window is on screen, then a moment for the posted texts.
    bool windowShown(pid_t pid) {
        WindowProbe probe(server.display());
        bool shown = eventually(
            [&] {
                const xcb_window_t window = launcherWindow(pid);
                return window != XCB_WINDOW_NONE && probe.viewable(window);
            },
            20);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return shown;
    }
    // The launcher's one top-level window on the X server.
    xcb_window_t launcherWindow(pid_t pid) {
        auto connection = X11Connection::open(server.display());
        for (const ClientWindow& window : clientWindowsOf(*connection, pid)) {
            if (!window.overrideRedirect && window.layer == 0) return window.id;
        }
        return XCB_WINDOW_NONE;
    }
    // Asks the launcher's window to close, as its close button does through the window manager.
    void requestClose(pid_t pid) {
        auto connection = X11Connection::open(server.display());
        xcb_ewmh_request_close_window(connection->ewmh(), connection->screen(), launcherWindow(pid),
                                      XCB_CURRENT_TIME, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
        roundTrip(*connection);
    }
    // Iconifies the launcher's window as its minimize button would, until it stays so: the
    // activation the launcher asked for at its start, granted late on a loaded machine, undoes it.
    bool minimize(pid_t pid, xcb_window_t window) {
        WindowProbe probe(server.display());
        X11Windows windows(std::make_shared<X11Display>(server.display()));
        auto hidden = [&] { return probe.ewmhHidden(window) && !probe.viewable(window); };
        for (int attempt = 0; attempt < 5; ++attempt) {
            windows.hide(pid);
            if (eventually(hidden, 5) && !eventually([&] { return !hidden(); }, 1)) return true;
        }
        return false;
    }
    // Asks the window manager to activate a window, as a taskbar does when its entry is clicked.
    void activate(xcb_window_t window) {
        auto connection = X11Connection::open(server.display());
        xcb_ewmh_request_change_active_window(connection->ewmh(), connection->screen(), window,
                                              XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME,
                                              XCB_WINDOW_NONE);
        roundTrip(*connection);
    }
    // The server may drop what a connection sent unread once it sees the connection closed, so a
    // request is known handled before the connection goes.
    static void roundTrip(X11Connection& connection) {
        xcb_connection_t* xcb = connection.xcb();
        std::free(xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
    }
    // A launcher for the same installation on `bus`; answers its exit status once it ended by
    // itself, or -1 when it still runs after `seconds`.
    int secondLauncher(const PrivateSessionBus& bus, double seconds) {
        auto second = harness("wait", {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
        const bool ended = second->endsWithin(seconds);
        const int status = second->stop();
        return ended ? status : -1;
    }
    // Whether the launcher's window and its frame lie within the screen.
    bool withinScreen(pid_t pid) {
        WindowProbe probe(server.display());
        const auto frame = probe.frameOnScreen(launcherWindow(pid));
        const WindowProbe::Frame screen = probe.screen();
        return frame && frame->x >= 0 && frame->y >= 0 && frame->x + frame->width <= screen.width &&
               frame->y + frame->height <= screen.height;
    }
    void screenshot(const std::string& name) {
        const std::string file = std::string(VELMORA_ARTIFACTS) + "/" + name + ".png";
        const std::string command =
            std::string(VELMORA_SCREENSHOT) + " " + server.display() + " " + file;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    XServer server;
};

// The launcher with the stand-in game as the runtime's wine, which opens one real window.
class LauncherWithGameTest : public LauncherProcessTest {
  public:
    explicit LauncherWithGameTest(const std::string& screen = "1920x1200")
        : LauncherProcessTest(screen) {
        std::filesystem::copy_file(VELMORA_TEST_GAME, runtime() / "bin/wine",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::unique_ptr<ChildProcess> startGame() {
        return start("play", {"VELMORA_TEST_GAME_WINDOWS=normal:640x480"});
    }
    // The game's pid once its window has been seen.
    pid_t gameShown() {
        std::string text;
        EXPECT_TRUE(eventually(
            [&] {
                text = readFile(state() / "launch.log");
                return text.find("game_window_visible pid=") != std::string::npos;
            },
            30))
            << text;
        const std::size_t at = text.find("started stage=game pid=");
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + 23));
    }
    // The pid of the process the game started to outlive it (VELMORA_TEST_GAME_SERVER).
    pid_t gameServer() {
        const std::string text = readFile(state() / "launch.log");
        const std::size_t at = text.find("velmora-test-game: server ");
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + 26));
    }
};

}  // namespace velmora::test
