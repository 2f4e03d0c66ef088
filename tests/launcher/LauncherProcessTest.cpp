// The launcher as a process on a real X server: its windows as the user sees them, and its end
// when the window is closed while the launch sequence is blocked.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/linux/ProcessStatus.h"
#include "platform/x11/ClientWindows.h"
#include "platform/x11/X11WindowList.h"
#include "platform/x11/X11Windows.h"
#include "tests/launcher/LauncherFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/desktop/Eventually.h"
#include "tests/support/desktop/PrivateSessionBus.h"
#include "tests/support/desktop/TestWindows.h"
#include "tests/support/desktop/WindowProbe.h"
#include "tests/support/desktop/XServer.h"

namespace velmora::test {
namespace {

class LauncherProcessTest : public LauncherFixture {
  public:
    std::unique_ptr<ChildProcess> start(const std::string& mode,
                                        std::vector<std::string> environment = {}) {
        environment.push_back(server.environment());
        environment.push_back("QT_QPA_PLATFORM=xcb");
        auto launcher = std::make_unique<ChildProcess>(
            std::vector<std::string>{VELMORA_LAUNCHER_HARNESS, (dir / "home").string(),
                                     constants.codesignTool.string(), constants.stockManifest,
                                     mode},
            std::move(environment));
        EXPECT_EQ(launcher->readLine(30), "updating");
        return launcher;
    }
    // Waits until the launcher's window is on screen, then a moment for the posted texts.
    bool windowShown(pid_t pid) {
        X11WindowList list(std::make_shared<X11Display>(server.display()));
        bool shown = eventually(
            [&] {
                auto windows = list.onScreen();
                return windows &&
                       std::any_of(windows->begin(), windows->end(), [&](const WindowInfo& w) {
                           return w.owner == pid && w.width == 560 && w.height == 190;
                       });
            },
            20);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return shown;
    }
    // The launcher's one top-level window on the X server.
    xcb_window_t launcherWindow(pid_t pid) {
        auto connection = X11Connection::open(server.display());
        for (const ClientWindow& window : clientWindowsOf(*connection, pid)) {
            if (window.width == 560 && window.height == 190) return window.id;
        }
        return XCB_WINDOW_NONE;
    }
    // Iconifies the launcher's window as its minimize button would, once the activation it
    // asked for at its start has been granted: granted later, it would undo the iconifying.
    bool minimize(pid_t pid, xcb_window_t window) {
        WindowProbe probe(server.display());
        if (!eventually([&] { return probe.activeWindow() == window; })) return false;
        X11Windows(std::make_shared<X11Display>(server.display())).hide(pid);
        return eventually([&] { return probe.ewmhHidden(window) && !probe.viewable(window); });
    }
    // Asks the window manager to activate a window, as a taskbar does when its entry is clicked.
    void activate(xcb_window_t window) {
        auto connection = X11Connection::open(server.display());
        xcb_ewmh_request_change_active_window(connection->ewmh(), connection->screen(), window,
                                              XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME,
                                              XCB_WINDOW_NONE);
        xcb_flush(connection->xcb());
    }
    // A launcher for the same installation on `bus`; answers its exit status once it ended by
    // itself, or -1 when it still runs after `seconds`.
    int secondLauncher(const PrivateSessionBus& bus, double seconds) {
        ChildProcess second({VELMORA_LAUNCHER_HARNESS, (dir / "home").string(),
                             constants.codesignTool.string(), constants.stockManifest, "wait"},
                            {server.environment(), "QT_QPA_PLATFORM=xcb",
                             "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
        const bool ended = second.endsWithin(seconds);
        const int status = second.stop();
        return ended ? status : -1;
    }
    void screenshot(const std::string& name) {
        const std::string file = std::string(VELMORA_ARTIFACTS) + "/" + name + ".png";
        const std::string command =
            std::string(VELMORA_SCREENSHOT) + " " + server.display() + " " + file;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    XServer server{XServer::Manager::openbox};
};

TEST_F(LauncherProcessTest, StatusWindowOnScreen) {
    auto launcher = start("wait");
    ASSERT_TRUE(windowShown(launcher->pid()));
    screenshot("launcher-status");
    EXPECT_TRUE(log().ends_with("\nChecking game integrity and signed updates\u2026\n")) << log();
    // The desktop entry claims the window by its class.
    const std::string entry = readFile(VELMORA_DESKTOP_ENTRY);
    EXPECT_NE(entry.find("\nStartupWMClass=" +
                         WindowProbe(server.display()).windowClass(launcherWindow(launcher->pid())) +
                         "\n"),
              std::string::npos)
        << entry;
}

TEST_F(LauncherProcessTest, FailureReportOnScreen) {
    auto launcher = start("fail");
    ASSERT_TRUE(windowShown(launcher->pid()));
    screenshot("launcher-failure-report");
    EXPECT_TRUE(log().ends_with("launcher_r2 launcher failed: Update signature failed.\n"))
        << log();
}

TEST_F(LauncherProcessTest, FailureReportRestoresAMinimizedWindow) {
    auto launcher = start("fail-later");
    ASSERT_TRUE(windowShown(launcher->pid()));
    const xcb_window_t window = launcherWindow(launcher->pid());
    WindowProbe probe(server.display());
    ASSERT_TRUE(minimize(launcher->pid(), window));

    writeFile(dir / "home/fail-now", "");
    EXPECT_TRUE(eventually([&] {
        return probe.viewable(window) && !probe.ewmhHidden(window) &&
               probe.activeWindow() == window;
    }));
    screenshot("launcher-failure-report-restored");
}

TEST_F(LauncherProcessTest, ClosingTheWindowEndsTheProcessWhileTheSequenceIsBlocked) {
    auto launcher = start("close");
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(launcher->endsWithin(10));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    const int status = launcher->stop();
    // A normal exit, not a crash or a sanitizer report.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The lock went with the process.
    int fd = ::open((state() / "setup.lock").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

// The launcher with the stand-in game as the runtime's wine, which opens one real window.
class LauncherWithGameTest : public LauncherProcessTest {
  public:
    LauncherWithGameTest() {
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
    bool lockFree() {
        int fd = ::open((state() / "setup.lock").c_str(), O_RDWR | O_CLOEXEC);
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }
};

TEST_F(LauncherWithGameTest, MinimizedNotWithdrawnAndItsTaskbarEntryForwardsToTheGame) {
    auto launcher = startGame();
    const pid_t game = gameShown();
    ASSERT_GT(game, 0);
    const xcb_window_t own = launcherWindow(launcher->pid());
    ASSERT_NE(own, XCB_WINDOW_NONE);
    WindowProbe probe(server.display());
    auto managed = [&](xcb_window_t window) {
        const std::vector<xcb_window_t> clients = probe.stacking();
        return std::find(clients.begin(), clients.end(), window) != clients.end();
    };
    // Iconified and still one of the manager's clients, which is what taskbars list.
    EXPECT_TRUE(eventually([&] { return !probe.viewable(own) && probe.ewmhHidden(own); }));
    EXPECT_TRUE(managed(own));
    screenshot("launcher-minimized-beside-the-game");

    auto connection = X11Connection::open(server.display());
    const std::vector<ClientWindow> gameWindows = clientWindowsOf(*connection, game);
    ASSERT_EQ(gameWindows.size(), 1u);
    const xcb_window_t gameWindow = gameWindows.front().id;
    // Something else takes the activation, then the launcher's entry is clicked.
    TestWindows other(server, {"normal:300x200"});
    activate(other.windows().front());
    ASSERT_TRUE(eventually([&] { return probe.activeWindow() == other.windows().front(); }));
    activate(own);
    EXPECT_TRUE(eventually([&] {
        return probe.activeWindow() == gameWindow && !probe.viewable(own) && managed(own);
    }));
    screenshot("launcher-entry-forwarded-to-the-game");
    // An activation before the game had a window may have failed; none after it.
    const std::string text = log();
    EXPECT_EQ(text.find("Game window reopen failed.", text.find("game_window_visible")),
              std::string::npos)
        << text;
}

TEST_F(LauncherWithGameTest, SecondLauncherHandsTheFirstAReopenThatBringsTheGameForward) {
    PrivateSessionBus bus;
    auto launcher = start("play", {"VELMORA_TEST_GAME_WINDOWS=normal:640x480",
                                   "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    const pid_t game = gameShown();
    ASSERT_GT(game, 0);
    auto connection = X11Connection::open(server.display());
    const std::vector<ClientWindow> gameWindows = clientWindowsOf(*connection, game);
    ASSERT_EQ(gameWindows.size(), 1u);
    WindowProbe probe(server.display());
    TestWindows other(server, {"normal:300x200"});
    activate(other.windows().front());
    ASSERT_TRUE(eventually([&] { return probe.activeWindow() == other.windows().front(); }));
    const std::string before = log();

    const int status = secondLauncher(bus, 10);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(eventually([&] { return probe.activeWindow() == gameWindows.front().id; }));
    // The second launcher touched nothing of the installation.
    EXPECT_EQ(log(), before);
}

TEST_F(LauncherProcessTest, SecondLauncherWithoutAGameBringsTheFirstsWindowBack) {
    PrivateSessionBus bus;
    auto launcher = start("wait", {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(windowShown(launcher->pid()));
    const xcb_window_t own = launcherWindow(launcher->pid());
    WindowProbe probe(server.display());
    ASSERT_TRUE(minimize(launcher->pid(), own));

    const int status = secondLauncher(bus, 10);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(eventually([&] {
        return probe.viewable(own) && !probe.ewmhHidden(own) && probe.activeWindow() == own;
    }));
}

class TerminationSignalTest : public LauncherWithGameTest,
                              public ::testing::WithParamInterface<int> {};

TEST_P(TerminationSignalTest, EndsTheGameAndLeavesAsAfterAQuit) {
    auto launcher = startGame();
    const pid_t game = gameShown();
    ASSERT_GT(game, 0);
    ASSERT_FALSE(lockFree());

    const int status = launcher->stop(GetParam());
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(eventually([&] { return !processRunning(game); }, 5));
    EXPECT_TRUE(eventually([&] { return lockFree(); }, 5));
    EXPECT_NE(log().find("\nlauncher_r2 launch_cancelled signal=" + std::to_string(GetParam()) +
                         "\n"),
              std::string::npos)
        << log();
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace velmora::test
