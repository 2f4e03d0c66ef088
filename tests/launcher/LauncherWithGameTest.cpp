// The launcher as a process while its game runs: its taskbar entry, a second launcher, and the
// termination signals.
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <regex>

#include "platform/linux/ProcessStatus.h"
#include "tests/launcher/LauncherProcess.h"
#include "tests/support/desktop/TestWindows.h"

namespace velmora::test {
namespace {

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
    })) << "active " << probe.activeWindow() << " (game " << gameWindow << ", launcher " << own
        << "), launcher viewable " << probe.viewable(own) << ", managed " << managed(own) << "\n"
        << log();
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
    // The second launcher touched nothing of the installation but the one line of its handover.
    const std::string after = log();
    ASSERT_TRUE(after.starts_with(before)) << after;
    EXPECT_TRUE(std::regex_match(after.substr(before.size()),
                                 std::regex("launcher_r2 reopen_forwarded version=[0-9.]+ "
                                            "profile=[a-z]+ origin=https://[^ ]+ "
                                            "time=T pid=P\n")))
        << after.substr(before.size());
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
