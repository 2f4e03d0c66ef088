// The launcher as a process while its game runs: its taskbar entry, a second launcher, the
// termination signals, and how the game is stopped and keeps the installation locked.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <stdexcept>

#include "platform/linux/ProcessStatus.h"
#include "tests/launcher/LauncherProcess.h"
#include "tests/support/desktop/AccessibilityBus.h"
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
    })) << "active "
        << probe.activeWindow() << " (game " << gameWindow << ", launcher " << own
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

TEST_P(TerminationSignalTest, ClosesTheGameFirstAndLeavesOnlyOnceItHasEnded) {
    auto launcher = startGame();
    const pid_t game = gameShown();
    ASSERT_GT(game, 0);
    ASSERT_FALSE(lockFree());

    const int status = launcher->stop(GetParam());
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
    // The launcher waited for the game, so nothing is left to wait for.
    EXPECT_FALSE(processRunning(game));
    EXPECT_TRUE(lockFree());
    const std::string text = log();
    // The log has its pids as P.
    for (const std::string& line :
         {"launcher_r2 launch_cancelled signal=" + std::to_string(GetParam()),
          std::string("launcher_r2 stop_requested stage=game pid=P how=close windows=1"),
          std::string("velmora-test-game: close requested"),
          std::string("Closing Vesperine\u2026")}) {
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
    }
    EXPECT_TRUE(std::regex_search(
        text, std::regex("\nlauncher_r2 stopped stage=game pid=P after_s=[0-9.]+ status=0 "
                         "reason=exit\n")))
        << text;
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// How the stand-in game takes the close request, what the player then chooses, and how the
// launcher ends it.
struct GameStopCase {
    std::string name;
    std::vector<std::string> game;   // the game's environment
    double thinking;                 // seconds the player takes to choose
    std::string choice;              // the button the player presses; none when empty
    std::vector<std::string> steps;  // the launcher's lines after the closing text
    std::string outcome;             // the stopped line's status and reason
    double atLeast;                  // seconds from the close to the launcher's end
};

void PrintTo(const GameStopCase& row, std::ostream* out) {
    *out << row.name;
}

class GameStopTest : public LauncherWithGameTest,
                     public ::testing::WithParamInterface<GameStopCase> {
  public:
    // The launcher's close button, as the window manager passes it on.
    void closeLauncher(xcb_window_t own) {
        auto connection = X11Connection::open(server.display());
        xcb_ewmh_request_close_window(connection->ewmh(), connection->screen(), own,
                                      XCB_CURRENT_TIME, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
        roundTrip(*connection);
    }
    // Whether the launcher's window is in front, as the player's question must be.
    bool inFront(xcb_window_t own) {
        WindowProbe probe(server.display());
        return probe.viewable(own) && !probe.ewmhHidden(own) && probe.activeWindow() == own;
    }

    // The harness, read through the accessibility bus, with a game of one window that takes the
    // close request as `game` says, stopped with short delays.
    std::unique_ptr<ChildProcess> startOnBus(const std::vector<std::string>& game) {
        std::vector<std::string> environment = bus.environment();
        environment.insert(environment.end(), game.begin(), game.end());
        environment.push_back("VELMORA_TEST_GAME_WINDOWS=normal:640x480");
        environment.push_back("VELMORA_TEST_STOP_DELAYS=1,1");
        return start("play", environment);
    }

    AccessibilityBus bus;
};

TEST_P(GameStopTest, ClosingTheWindowLeavesTheGameToThePlayersChoiceAndFreesTheLockAfterIt) {
    const GameStopCase& row = GetParam();
    std::vector<std::string> answers = row.game;
    answers.push_back("VELMORA_TEST_GAME_SERVER=3");
    auto launcher = startOnBus(answers);
    const pid_t game = gameShown();
    ASSERT_GT(game, 0);
    const pid_t lingering = gameServer();
    ASSERT_GT(lingering, 0);
    const xcb_window_t own = launcherWindow(launcher->pid());
    ASSERT_NE(own, XCB_WINDOW_NONE);

    const auto closed = std::chrono::steady_clock::now();
    closeLauncher(own);
    bool lockFreedEarly = false;
    if (!row.choice.empty()) {
        // The question comes forward; the game stays for as long as the player thinks, longer
        // than any delay of the launcher's.
        ASSERT_TRUE(eventually([&] { return inFront(own); })) << log();
        std::this_thread::sleep_for(std::chrono::duration<double>(row.thinking));
        EXPECT_TRUE(processRunning(game));
        EXPECT_FALSE(lockFree());
        if (row.thinking > 0) screenshot("launcher-asks-how-to-end-the-game");
        ASSERT_TRUE(bus.press("velmora-launcher", row.choice, "Closing Vesperine\u2026"));
    }
    const bool ended = eventually(
        [&] {
            if (processRunning(game) && lockFree()) lockFreedEarly = true;
            return launcher->endsWithin(0);
        },
        row.atLeast + 10);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    ASSERT_TRUE(ended) << log();
    const int status = launcher->stop();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), ArmStandaloneLauncher::cancelledStatus);
    EXPECT_FALSE(processRunning(game));
    // Released before the launcher ended, though the game's server still holds the descriptor.
    EXPECT_TRUE(processRunning(lingering));
    EXPECT_TRUE(lockFree());
    EXPECT_FALSE(lockFreedEarly);
    EXPECT_GE(took, row.atLeast);

    std::string stopping =
        "launcher_r2 launch_cancelled reason=window\n"
        "launcher_r2 stop_requested stage=game pid=P how=close windows=1\n"
        "Closing Vesperine\u2026\n";
    for (const std::string& line : row.steps) stopping += "launcher_r2 " + line + "\n";
    stopping += "launcher_r2 stopped stage=game pid=P after_s=T " + row.outcome + "\n";
    // The game's own lines come between the launcher's.
    std::string text =
        std::regex_replace(log(), std::regex("after_s=[0-9]+\\.[0-9]{3}"), "after_s=T");
    text = std::regex_replace(text, std::regex("velmora-test-game: [a-z ]+\n"), "");
    EXPECT_NE(text.find(stopping), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    GameAnswers, GameStopTest,
    ::testing::Values(GameStopCase{"ItSavesAndEndsBeforeThePlayerChooses",
                                   {"VELMORA_TEST_GAME_ON_CLOSE=exit-after:0.5"},
                                   0,
                                   "",
                                   {},
                                   "status=0 reason=exit",
                                   0.5},
                      GameStopCase{"ItStaysUntilThePlayerForcesTheQuit",
                                   {"VELMORA_TEST_GAME_ON_CLOSE=ignore"},
                                   3,
                                   "Force Quit",
                                   {"stop_forced stage=game pid=P",
                                    "stop_requested stage=game pid=P how=terminate"},
                                   "status=15 reason=signal",
                                   3},
                      GameStopCase{
                          "ForcedAndDeafToTerminationItIsKilled",
                          {"VELMORA_TEST_GAME_ON_CLOSE=ignore", "VELMORA_TEST_GAME_ON_TERM=ignore"},
                          0,
                          "Force Quit",
                          {"stop_forced stage=game pid=P",
                           "stop_requested stage=game pid=P how=terminate",
                           "stop_requested stage=game pid=P how=kill"},
                          "status=9 reason=signal",
                          1}),
    [](const auto& info) { return info.param.name; });

class KeepPlayingTest : public GameStopTest {};

TEST_F(KeepPlayingTest, KeepPlayingLeavesTheGameRunningAndTheLauncherStandingInForIt) {
    auto launcher = startOnBus({"VELMORA_TEST_GAME_ON_CLOSE=ignore"});
    const pid_t game = gameShown();
    ASSERT_GT(game, 0);
    const xcb_window_t own = launcherWindow(launcher->pid());
    auto connection = X11Connection::open(server.display());
    const std::vector<ClientWindow> gameWindows = clientWindowsOf(*connection, game);
    ASSERT_EQ(gameWindows.size(), 1u);
    WindowProbe probe(server.display());

    closeLauncher(own);
    ASSERT_TRUE(eventually([&] { return inFront(own); })) << log();
    ASSERT_TRUE(bus.press("velmora-launcher", "Keep Playing", "Closing Vesperine\u2026"));
    // Out of the way again, still the game's taskbar entry, and the game in front.
    EXPECT_TRUE(eventually([&] {
        return !probe.viewable(own) && probe.ewmhHidden(own) &&
               probe.activeWindow() == gameWindows.front().id;
    })) << log();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(processRunning(game));
    EXPECT_FALSE(launcher->endsWithin(0));
    EXPECT_EQ(log().find("how=terminate"), std::string::npos) << log();
    EXPECT_NE(log().find("\nlauncher_r2 stop_withdrawn stage=game pid=P\n"), std::string::npos)
        << log();
    // Its entry forwards to the game as before.
    activate(own);
    EXPECT_TRUE(eventually(
        [&] { return probe.activeWindow() == gameWindows.front().id && !probe.viewable(own); }));

    // Asked again, the player may still force the quit.
    closeLauncher(own);
    ASSERT_TRUE(bus.press("velmora-launcher", "Force Quit", "Closing Vesperine\u2026"));
    ASSERT_TRUE(launcher->endsWithin(10)) << log();
    const int status = launcher->stop();
    EXPECT_EQ(WEXITSTATUS(status), ArmStandaloneLauncher::cancelledStatus);
    EXPECT_FALSE(processRunning(game));
    EXPECT_TRUE(lockFree());
}

class QuestionOnASmallScreenTest : public LauncherWithGameTest {
  public:
    QuestionOnASmallScreenTest() : LauncherWithGameTest("800x600") {}
};

TEST_F(QuestionOnASmallScreenTest, TheQuestionFitsTheScreenAtScaleTwo) {
    auto launcher =
        start("play", {"QT_SCALE_FACTOR=2", "VELMORA_TEST_GAME_WINDOWS=normal:640x480",
                       "VELMORA_TEST_GAME_ON_CLOSE=ignore", "VELMORA_TEST_STOP_DELAYS=1,1"});
    ASSERT_GT(gameShown(), 0);
    const xcb_window_t own = launcherWindow(launcher->pid());
    requestClose(launcher->pid());
    WindowProbe probe(server.display());
    ASSERT_TRUE(eventually([&] { return probe.viewable(own) && probe.activeWindow() == own; }))
        << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(withinScreen(launcher->pid()));
    screenshot("launcher-asks-how-to-end-the-game-at-scale-2-on-800x600");
    launcher->stop(SIGTERM);
}

// The X server goes away under the launcher and its game, as when the session ends: the game is
// stopped as for a termination signal, its end is logged, and the installation is let go.
struct DisplayLossCase {
    std::string name;
    std::vector<std::string> game;  // the game's environment
    std::string steps;              // the stop_requested lines after the cancellation
    std::string outcome;            // the stopped line's status and reason
};

void PrintTo(const DisplayLossCase& row, std::ostream* out) {
    *out << row.name;
}

class DisplayLossTest : public LauncherWithGameTest,
                        public ::testing::WithParamInterface<DisplayLossCase> {};

TEST_P(DisplayLossTest, TheGameIsStoppedAndItsEndLoggedBeforeTheLauncherEnds) {
    const DisplayLossCase& row = GetParam();
    std::vector<std::string> environment = row.game;
    environment.push_back("VELMORA_TEST_GAME_WINDOWS=normal:640x480");
    environment.push_back("VELMORA_TEST_STOP_DELAYS=1,1");
    auto launcher = start("play", environment);
    const pid_t game = gameShown();
    ASSERT_GT(game, 0);

    server.stop();
    ASSERT_TRUE(launcher->endsWithin(15)) << log();
    const int status = launcher->stop();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(processRunning(game));
    EXPECT_TRUE(lockFree());
    std::string text =
        std::regex_replace(log(), std::regex("after_s=[0-9]+\\.[0-9]{3}"), "after_s=T");
    text = std::regex_replace(text, std::regex("velmora-test-game: [a-z ]+\n"), "");
    EXPECT_NE(text.find("\nlauncher_r2 launch_cancelled reason=display\n" + row.steps +
                        "launcher_r2 stopped stage=game pid=P after_s=T " + row.outcome + "\n"),
              std::string::npos)
        << text;
}

INSTANTIATE_TEST_SUITE_P(
    Games, DisplayLossTest,
    ::testing::Values(DisplayLossCase{"ItEndsWithItsDisplay", {}, "", "status=0 reason=exit"},
                      DisplayLossCase{"ItStaysAndIsTerminatedAfterTheCloseDelay",
                                      {"VELMORA_TEST_GAME_ON_CLOSE=ignore"},
                                      "launcher_r2 stop_requested stage=game pid=P how=terminate\n",
                                      "status=15 reason=signal"}),
    [](const auto& info) { return info.param.name; });

TEST_F(LauncherWithGameTest, ClosedBeforeTheGameShowsTheWindowStaysAndSaysTheGameIsClosing) {
    // Still without a window, and slow to end: terminated at once, killed a few seconds later.
    auto launcher =
        start("play", {"VELMORA_TEST_GAME_ON_TERM=ignore", "VELMORA_TEST_STOP_DELAYS=10,4"});
    ASSERT_TRUE(windowShown(launcher->pid()));
    const xcb_window_t own = launcherWindow(launcher->pid());
    ASSERT_NE(own, XCB_WINDOW_NONE);
    auto connection = X11Connection::open(server.display());
    xcb_ewmh_request_close_window(connection->ewmh(), connection->screen(), own, XCB_CURRENT_TIME,
                                  XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    xcb_flush(connection->xcb());
    ASSERT_TRUE(eventually([&] { return log().ends_with("\nClosing Vesperine\u2026\n"); }))
        << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    WindowProbe probe(server.display());
    EXPECT_TRUE(probe.viewable(own));
    screenshot("launcher-closing-the-game");
    EXPECT_FALSE(launcher->endsWithin(1));
    EXPECT_TRUE(launcher->endsWithin(10));
    EXPECT_NE(log().find("how=kill\n"), std::string::npos) << log();
}

TEST_F(LauncherWithGameTest, AGameThePlayerClosesFreesTheLockWithTheLauncherThoughItsServerStays) {
    auto launcher =
        start("play", {"VELMORA_TEST_GAME_WINDOWS=normal:640x480", "VELMORA_TEST_GAME_SERVER=3"});
    const pid_t game = gameShown();
    ASSERT_GT(game, 0);
    const pid_t lingering = gameServer();
    ASSERT_GT(lingering, 0);

    // The player closes the game's window, once the window manager lists it.
    X11Windows windows(std::make_shared<X11Display>(server.display()));
    ASSERT_TRUE(eventually([&] { return windows.requestClose(game) > 0; })) << log();
    ASSERT_TRUE(launcher->endsWithin(10)) << log();
    EXPECT_TRUE(processRunning(lingering));
    EXPECT_TRUE(lockFree());
    const int status = launcher->stop();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(log().find("\nwine status=0 reason=exit\n"), std::string::npos) << log();
}

TEST_F(LauncherWithGameTest, ASecondLauncherWhileTheGameIsClosingHandsOverAReopen) {
    PrivateSessionBus bus;
    auto launcher = start(
        "play", {"VELMORA_TEST_GAME_WINDOWS=normal:640x480", "VELMORA_TEST_GAME_ON_CLOSE=ignore",
                 "VELMORA_TEST_STOP_DELAYS=8,1", "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    const pid_t game = gameShown();
    ASSERT_GT(game, 0);
    ::kill(launcher->pid(), SIGTERM);
    ASSERT_TRUE(
        eventually([&] { return log().find("\nClosing Vesperine\u2026\n") != std::string::npos; }));
    const std::string before = log();

    // The first one is alive while it waits for the game, so it takes the request.
    const int status = secondLauncher(bus, 10);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(processRunning(game));
    EXPECT_FALSE(launcher->endsWithin(0));
    EXPECT_FALSE(lockFree());
    EXPECT_TRUE(log().starts_with(before));
    EXPECT_EQ(log().find("stage=game executable", before.size()), std::string::npos);
    // The close delay passes, the game is terminated, and only then the first one leaves.
    EXPECT_TRUE(launcher->endsWithin(15));
    EXPECT_FALSE(processRunning(game));
}

TEST_F(LauncherWithGameTest, AKilledLauncherLeavesTheInstallationLockedUntilTheGameHasEnded) {
    PrivateSessionBus bus;
    const std::string onBus = "DBUS_SESSION_BUS_ADDRESS=" + bus.address();
    auto launcher = start(
        "play", {"VELMORA_TEST_GAME_WINDOWS=normal:640x480", "VELMORA_TEST_GAME_SERVER=2", onBus});
    const pid_t game = gameShown();
    ASSERT_GT(game, 0);
    const pid_t lingering = gameServer();
    ASSERT_GT(lingering, 0);
    // The game outlives its launcher here; it must not outlive the test.
    struct EndGame {
        pid_t pid;
        ~EndGame() { ::kill(pid, SIGKILL); }
    } endGame{game}, endServer{lingering};

    const int status = launcher->stop(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_TRUE(processRunning(game));
    EXPECT_FALSE(lockFree());
    const std::string before = log();

    // The bus name went with the launcher: the lock alone keeps the next one out, before it
    // opens the launch log.
    auto second = harness("wait", {onBus});
    EXPECT_THROW(second->readLine(5), std::runtime_error);
    EXPECT_EQ(log(), before);
    second->stop();

    // Once the game has ended, its server keeps the installation locked for as long as it stays.
    ::kill(game, SIGTERM);
    ASSERT_TRUE(eventually([&] { return !processRunning(game); }, 5));
    EXPECT_TRUE(processRunning(lingering));
    EXPECT_FALSE(lockFree());
    ASSERT_TRUE(eventually([&] { return !processRunning(lingering); }, 5));
    EXPECT_TRUE(lockFree());
    auto third = harness("wait", {onBus});
    EXPECT_EQ(third->readLine(30), "updating");
}

}  // namespace
}  // namespace velmora::test
