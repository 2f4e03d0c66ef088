/*
 * Checks when a launcher counts its game as visible on the desktop, and how it then steps aside
 * and hands activation on to that game. The rules for a qualifying window and for the game's
 * process are tried first, without a launcher. Later tests run `start()` on a second thread while
 * the test's thread processes Qt events, with a sleeping script as the game. They feed the fake
 * `windows` and `workspace` and read the outcome from `workspace.journal`, the launcher's window
 * and the log.
 */
#include <cmath>
#include <thread>

#include "gamewindow/OwnedGameWindowBridge.h"
#include "tests/launcher/LauncherFixture.h"

namespace velmora::test {
namespace {

// The rows sit right at the limits: 240 by 150 counts, while 239.5 wide or 149.9 high does not, so
// the limits are inclusive and sizes are not rounded. A NaN compares false with any number, which
// would let it slip through a check written as "too small"; two rows pin that it is refused.
TEST(QualifyingWindowTest, OnlyAnOrdinaryWindowOfTheGameLargeEnoughCounts) {
    const pid_t game = 500;
    struct Case {
        WindowInfo window;
        bool qualifies;
    };
    const Case cases[] = {
        {{game, 0, 240, 150}, true},       {{game, 0, 1280, 800}, true},
        {{game, 0, 200, 800}, false},      {{game, 0, 239.5, 150}, false},
        {{game, 0, 240, 149.9}, false},    {{game, 25, 1280, 800}, false},
        {{game + 1, 0, 1280, 800}, false}, {{game, 0, NAN, 800}, false},
        {{game, 0, 800, NAN}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OwnedGameWindowBridge::qualifies(c.window, game), c.qualifies)
            << c.window.owner << " layer " << c.window.layer << " " << c.window.width << "x"
            << c.window.height;
    }
}

class GameApplicationTest : public LauncherFixture {};

TEST_F(GameApplicationTest, IsTheProcessRunningTheRuntimesWineAfterLinks) {
    // Paths are compared after links and `..` are resolved, so pid 10 and pid 14 both count as the
    // runtime's wine. Pid 11 has the right file but has terminated, pid 12 runs another file, and
    // pid 13 has no known executable.
    std::filesystem::create_symlink(runtime() / "bin/wine", dir / "wine-link");
    writeFile(dir / "other-wine", "#!/bin/sh\n", 0755);
    auto linked = workspace.add(10, dir / "wine-link");
    workspace.add(11, runtime() / "bin/wine")->terminated = true;
    workspace.add(12, dir / "other-wine");
    workspace.add(13, runtime() / "bin/wine")->exe.reset();
    workspace.add(14, runtime() / "bin/../bin/wine");

    auto lookup = [&](std::optional<pid_t> pid) {
        return OwnedGameWindowBridge::application(workspace, pid, runtime());
    };
    EXPECT_EQ(lookup(10), linked);
    EXPECT_EQ(lookup(std::nullopt), nullptr);
    EXPECT_EQ(lookup(11), nullptr);
    EXPECT_EQ(lookup(12), nullptr);
    EXPECT_EQ(lookup(13), nullptr);
    EXPECT_EQ(lookup(99), nullptr);
    EXPECT_EQ(lookup(14), workspace.byProcess[14]);
}

// A launcher whose game runs (a long sleep as bin/wine), registered with the desktop as the
// runtime's wine.
class RunningGameAcrossThreadsTest : public LauncherFixture {
  public:
    RunningGameAcrossThreadsTest() {
        // `exec` puts the sleep in the shell's place under the same pid, so the process found
        // below is the one a signal ends.
        game("exec sleep 30");
        launcher = makeLauncher();
        // `start()` does not return while the game runs, and the launcher's posted work needs this
        // thread to process events. An exception leaving the thread's function would end the whole
        // test program, so the error of a cancelled launch is swallowed there.
        background = std::thread([this] {
            try {
                launcher->start();
            } catch (const Error&) {
            }
        });
        EXPECT_TRUE(processEventsUntil(
            [this] { return launcher->sequence().runner().gameProcess().has_value(); }));
        // The starting text and the watch were posted before the game started.
        QCoreApplication::processEvents();
        pid = launcher->sequence().runner().gameProcess().value_or(0);
        application = workspace.add(pid, runtime() / "bin/wine");
    }
    ~RunningGameAcrossThreadsTest() override {
        // Cancelling has to come before the join, which would otherwise wait out the 30 second
        // sleep.
        launcher->applicationWillTerminate();
        background.join();
    }
    std::string launcherLines() const {
        std::string lines;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("launcher_r2 game_window")) lines += line + "\n";
        }
        return lines;
    }

    std::unique_ptr<ArmStandaloneLauncher> launcher;
    std::thread background;
    pid_t pid = 0;
    std::shared_ptr<FakeApplication> application;
};

TEST_F(RunningGameAcrossThreadsTest, WatchMinimizesTheWindowOnceTheGameShowsARealWindow) {
    windows.windows = {{pid, 0, 200, 800}, {pid, 25, 1280, 40}, {pid + 1, 0, 1280, 800}};
    // The watch was posted by the launch sequence; let it poll a few times.
    processEventsUntil([this] { return windows.queries >= 3; });
    // Without polls having happened, the two expectations below would also hold for a watch that
    // had not looked yet.
    ASSERT_GE(windows.queries, 3);
    EXPECT_TRUE(launcher->window()->isVisible());
    EXPECT_TRUE(launcher->bridge().isWatchingForGameWindow());

    windows.windows->push_back({pid, 0, 240, 150});
    ASSERT_TRUE(
        processEventsUntil([this] { return !launcher->bridge().isWatchingForGameWindow(); }));
    // Minimized, not withdrawn, and the launcher's own minimizing hides nothing.
    EXPECT_TRUE(launcher->window()->isMinimized());
    EXPECT_TRUE(launcher->window()->isVisible());
    EXPECT_TRUE(workspace.journal.empty());
    EXPECT_FALSE(launcher->window()->findChild<Spinner*>("progress")->isAnimating());
    EXPECT_EQ(launcherLines(), "launcher_r2 game_window_visible pid=P\n");
    const int queries = windows.queries;
    // A condition that is never true makes this a plain wait of one second with events processed;
    // a watch still polling would raise the count.
    processEventsUntil([] { return false; }, 1);
    EXPECT_EQ(windows.queries, queries);
}

TEST_F(RunningGameAcrossThreadsTest, SlowStartIsToldOncePerWatchAndAgainAfterARestart) {
    launcher->bridge().setSlowStartThreshold(0.5);
    // This watch measures its own 0.5 seconds, and its note becomes the last line of the message.
    // The log line keeps its fixed wording whatever the threshold is.
    launcher->bridge().watchForGameWindow("a note");
    const QString slow = QString::fromUtf8(
        "Vesperine is taking longer to open.\nYou can keep waiting or close this window to stop "
        "this launch.\na note");
    ASSERT_TRUE(processEventsUntil([&] { return launcher->window()->label()->text() == slow; }, 5));
    processEventsUntil([] { return false; }, 1);
    EXPECT_EQ(launcherLines(), "launcher_r2 game_window_pending_after_90s\n");

    // A marker text shows when the label is next written: it must survive 0.2 seconds, below the
    // threshold of 0.5, and then give way. Without a note the message ends after its second line.
    launcher->window()->label()->setText("restarted");
    launcher->bridge().watchForGameWindow(std::nullopt);
    processEventsUntil([] { return false; }, 0.2);
    EXPECT_EQ(launcher->window()->label()->text().toStdString(), "restarted");
    ASSERT_TRUE(
        processEventsUntil([&] { return launcher->window()->label()->text() != "restarted"; }, 5));
    EXPECT_EQ(launcher->window()->label()->text().toStdString(),
              "Vesperine is taking longer to open.\nYou can keep waiting or close this window to "
              "stop this launch.");
    EXPECT_EQ(launcherLines(),
              "launcher_r2 game_window_pending_after_90s\n"
              "launcher_r2 game_window_pending_after_90s\n");
    // The polling goes on.
    EXPECT_TRUE(launcher->bridge().isWatchingForGameWindow());
}

TEST_F(RunningGameAcrossThreadsTest, DockReopenAndActivationAreForwardedToTheGame) {
    launcher->window()->hide();
    EXPECT_FALSE(launcher->applicationShouldHandleReopen(false));
    launcher->applicationStateChanged(Qt::ApplicationActive);
    const std::string p = std::to_string(pid);
    const std::vector<std::string> forward{"unhide " + p, "reopen " + p + " timeout 1.000000",
                                           "yield " + p, "activate " + p};
    std::vector<std::string> twice = forward;
    twice.insert(twice.end(), forward.begin(), forward.end());
    EXPECT_EQ(workspace.journal, twice);
    EXPECT_FALSE(launcher->window()->isVisible());
}

TEST_F(RunningGameAcrossThreadsTest, MinimizingHidesTheGameAndRestoringForwardsActivation) {
    launcher->window()->showMinimized();
    EXPECT_EQ(workspace.journal, std::vector<std::string>{"hide " + std::to_string(pid)});
    workspace.journal.clear();
    launcher->window()->showNormal();
    EXPECT_EQ(workspace.journal.front(), "unhide " + std::to_string(pid));
    EXPECT_EQ(workspace.journal.size(), 4u);
    // No game window yet: the status stays in view.
    EXPECT_FALSE(launcher->window()->isMinimized());
}

TEST_F(RunningGameAcrossThreadsTest, RestoredOnceTheGameShowsItForwardsAndStaysOutOfTheWay) {
    windows.windows = {{pid, 0, 1024, 768}};
    ASSERT_TRUE(
        processEventsUntil([this] { return !launcher->bridge().isWatchingForGameWindow(); }));
    launcher->window()->showNormal();
    const std::string p = std::to_string(pid);
    // The exact match also shows that the launcher's minimizing itself again added no `hide`
    // entry.
    EXPECT_EQ(workspace.journal,
              (std::vector<std::string>{"unhide " + p, "reopen " + p + " timeout 1.000000",
                                        "yield " + p, "activate " + p}));
    EXPECT_TRUE(launcher->window()->isMinimized());
}

// The nested call runs while the reopen request is being sent. It reports true, since a game is
// there, but must not send a request of its own.
TEST_F(RunningGameAcrossThreadsTest, ActivationDuringAForwardSendsNoSecondRequest) {
    std::optional<bool> nested;
    events.whileSending = [&] {
        events.whileSending = nullptr;
        nested = launcher->bridge().showOwnedGame();
    };
    EXPECT_TRUE(launcher->bridge().showOwnedGame());
    EXPECT_EQ(nested, true);
    EXPECT_EQ(std::count_if(workspace.journal.begin(), workspace.journal.end(),
                            [](const std::string& entry) { return entry.starts_with("reopen"); }),
              1);
    EXPECT_FALSE(launcher->bridge().isForwardingGameActivation());
}

TEST_F(RunningGameAcrossThreadsTest, FailedReopenIsLoggedAndNothingIsActivated) {
    events.fails = true;
    EXPECT_TRUE(launcher->bridge().showOwnedGame());
    // Unhiding comes before the request, so it is the one step left in the journal; yielding and
    // activating wait for the request to succeed. The call still reports true because there is a
    // game.
    EXPECT_EQ(workspace.journal, std::vector<std::string>{"unhide " + std::to_string(pid)});
    EXPECT_TRUE(log().ends_with("\nGame window reopen failed.\n")) << log();
    EXPECT_FALSE(launcher->bridge().isForwardingGameActivation());
}

class NoGameTest : public LauncherFixture {};

TEST_F(NoGameTest, DockReopenShowsTheLaunchersWindowAndOtherCallbacksDoNothing) {
    auto launcher = makeLauncher();
    launcher->window()->hide();
    launcher->windowMinimizedChanged(true);
    launcher->windowMinimizedChanged(false);
    launcher->applicationStateChanged(Qt::ApplicationActive);
    // With no game process there is nothing to forward to, so this returns false and leaves the
    // window hidden. The reopen below then falls back to showing the launcher's own window.
    EXPECT_FALSE(launcher->bridge().showOwnedGame());
    EXPECT_FALSE(launcher->window()->isVisible());
    EXPECT_FALSE(launcher->applicationShouldHandleReopen(false));
    EXPECT_TRUE(launcher->window()->isVisible());
    EXPECT_TRUE(workspace.journal.empty());
    EXPECT_FALSE(ArmStandaloneLauncher::applicationShouldTerminateAfterLastWindowClosed());
}

}  // namespace
}  // namespace velmora::test
