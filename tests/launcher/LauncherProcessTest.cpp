// The launcher as a process on a real X server: its windows as the user sees them, its end
// when the window is closed while the launch sequence is blocked, and a second launcher.
#include <sys/wait.h>

#include "tests/launcher/LauncherProcess.h"
#include "tests/support/desktop/AccessibilityBus.h"
#include "tests/support/desktop/NotificationServer.h"

namespace velmora::test {
namespace {

TEST_F(LauncherProcessTest, StatusWindowOnScreen) {
    auto launcher = start("wait");
    ASSERT_TRUE(windowShown(launcher->pid()));
    screenshot("launcher-status");
    EXPECT_TRUE(log().ends_with("\nChecking game integrity and signed updates\u2026\n")) << log();
    // The desktop entry claims the window by its class.
    const std::string entry = readFile(VELMORA_DESKTOP_ENTRY);
    EXPECT_NE(
        entry.find("\nStartupWMClass=" +
                   WindowProbe(server.display()).windowClass(launcherWindow(launcher->pid())) +
                   "\n"),
        std::string::npos)
        << entry;
}

TEST_F(LauncherProcessTest, DownloadProgressOnScreen) {
    auto launcher = start("download");
    ASSERT_TRUE(windowShown(launcher->pid()));
    // Once a rate is known, the line has all its parts.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    screenshot("launcher-download-progress");
    EXPECT_TRUE(log().ends_with("\nDownloading Velmora updates\u2026\n")) << log();
}

TEST_F(LauncherProcessTest, FailureReportOnScreen) {
    auto launcher = start("fail");
    ASSERT_TRUE(windowShown(launcher->pid()));
    screenshot("launcher-failure-report");
    EXPECT_TRUE(log().ends_with("launcher_r2 launcher failed: Update signature failed.\n"))
        << log();
}

TEST_F(LauncherProcessTest, ClosingTheReportEndsWithStatusOneAndTheMessageOnStandardError) {
    const std::filesystem::path errors = dir / "stderr";
    auto launcher = start("fail", {}, errors);
    ASSERT_TRUE(windowShown(launcher->pid()));
    requestClose(launcher->pid());
    ASSERT_TRUE(launcher->endsWithin(10));
    const int status = launcher->stop();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Whole, on a line of its own, whatever else Qt said there.
    std::string said = "\n";
    said += readFile(errors);
    EXPECT_NE(said.find("\nvelmora-launcher: Update signature failed.\n"), std::string::npos)
        << said;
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
    auto launcher = start("stall");
    ASSERT_TRUE(windowShown(launcher->pid()));
    requestClose(launcher->pid());
    ASSERT_TRUE(launcher->endsWithin(10));
    const int status = launcher->stop();
    // An exit of its own, not a crash or a sanitizer report, and not a normal end.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ArmStandaloneLauncher::cancelledStatus);
    // The lock went with the process.
    EXPECT_TRUE(lockFree());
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

TEST_F(LauncherProcessTest, AFallbackForAServerOutOfReachIsShownOnTheDesktopToo) {
    PrivateSessionBus bus;
    NotificationServer server(bus.address());
    ASSERT_TRUE(server.registered());
    auto launcher = start("unreachable", {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(server.waitForShown(1)) << log();
    EXPECT_EQ(server.shown().front().application.toStdString(), "Velmora");
    EXPECT_EQ(server.shown().front().summary.toStdString(), "Velmora V41 Iron Tide");
    EXPECT_EQ(server.shown().front().body.toStdString(),
              "Update unavailable. Using verified original V41 files.");
    EXPECT_EQ(server.shown().front().hints.value("desktop-entry").toString().toStdString(),
              VELMORA_APPLICATION_ID);
    // Nothing to choose: the game starts, and ends the launch.
    ASSERT_TRUE(launcher->endsWithin(30)) << log();
    EXPECT_EQ(WEXITSTATUS(launcher->stop()), 0);
    EXPECT_EQ(log().find("update_choice"), std::string::npos) << log();
    EXPECT_EQ(server.shown().size(), 1u);
}

// On 800 × 600 at a scale factor of 2, the window fits the screen, its text wrapped.
class LauncherOnASmallScreenTest : public LauncherProcessTest,
                                   public ::testing::WithParamInterface<std::string> {
  public:
    LauncherOnASmallScreenTest() : LauncherProcessTest("800x600") {}
};

TEST_P(LauncherOnASmallScreenTest, TheWindowFitsTheScreenAtScaleTwo) {
    auto launcher = start(GetParam(), {"QT_SCALE_FACTOR=2"});
    ASSERT_TRUE(windowShown(launcher->pid()));
    // The window manager frames it, and the launcher fits the frame in too.
    EXPECT_TRUE(eventually([&] { return withinScreen(launcher->pid()); }, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(withinScreen(launcher->pid()));
    screenshot("launcher-" + GetParam() + "-at-scale-2-on-800x600");
}

INSTANTIATE_TEST_SUITE_P(Screens, LauncherOnASmallScreenTest,
                         ::testing::Values("wait", "download", "fail", "unavailable"),
                         [](const auto& info) { return info.param; });

// The player's choice about the update on an 800 × 600 screen at a scale factor: the harness's
// stage falls back or downloads, and the player answers through AT-SPI as with a screen reader.
struct ChoiceOnScreenCase {
    std::string name;
    // The screenshot's name.
    std::string screen;
    int scale;
    std::string mode;
    // The button pressed once the window shows `shown`.
    std::string button;
    std::string shown;
    // The launch log's lines from the player's answer to the game's start.
    std::string lines;
};
void PrintTo(const ChoiceOnScreenCase& row, std::ostream* out) {
    *out << row.name;
}

class PlayerChoiceOnScreenTest : public LauncherProcessTest,
                                 public ::testing::WithParamInterface<ChoiceOnScreenCase> {
  public:
    PlayerChoiceOnScreenTest() : LauncherProcessTest("800x600") {}
    AccessibilityBus bus;
};

TEST_P(PlayerChoiceOnScreenTest, TheChoiceFitsTheScreenAndThePlayersAnswerDecides) {
    const ChoiceOnScreenCase& row = GetParam();
    std::vector<std::string> environment = bus.environment();
    environment.push_back("QT_SCALE_FACTOR=" + std::to_string(row.scale));
    auto launcher = start(row.mode, environment);
    ASSERT_TRUE(windowShown(launcher->pid()));
    EXPECT_TRUE(eventually([&] { return withinScreen(launcher->pid()); }, 5));
    // Once the download's rate is known, its line has all its parts.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(withinScreen(launcher->pid()));
    screenshot("launcher-" + row.screen + "-at-scale-" + std::to_string(row.scale) + "-on-800x600");
    ASSERT_TRUE(bus.press("velmora-launcher", row.button, row.shown)) << log();
    ASSERT_TRUE(launcher->endsWithin(30)) << log();
    const int status = launcher->stop();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << log();
    EXPECT_NE(log().find(row.lines + "Starting Vesperine\u2026\n"), std::string::npos) << log();
}

const std::string stalledReason =
    "The download stopped: no data from the update server for 8 seconds.";
const std::string originalNote = "Update unavailable. Using verified original V41 files.\n";

INSTANTIATE_TEST_SUITE_P(
    Answers, PlayerChoiceOnScreenTest,
    ::testing::Values(ChoiceOnScreenCase{"RetriedAtScaleOne", "update-question", 1, "unavailable",
                                         "Retry", stalledReason,
                                         "launcher_r2 update_choice retry version=0\n"
                                         "Checking game integrity and signed updates\u2026\n"
                                         "launcher_r2 production_update_ready version=0\n"},
                      ChoiceOnScreenCase{"PlayedAtScaleTwo", "update-question", 2, "unavailable",
                                         "Play Original V41", stalledReason,
                                         "launcher_r2 update_choice play version=0\n"
                                         "launcher_r2 production_update_ready version=0\n"},
                      ChoiceOnScreenCase{"PlayNowAtScaleOne", "play-now", 1, "download", "Play Now",
                                         "Downloading Velmora updates\u2026",
                                         "launcher_r2 update_play_now\n"
                                         "Stopping the download and checking the installed game "
                                         "files\u2026\n"
                                         "launcher_r2 production_update_ready version=0\n"},
                      ChoiceOnScreenCase{"PlayNowAtScaleTwo", "play-now", 2, "download", "Play Now",
                                         "Downloading Velmora updates\u2026",
                                         "launcher_r2 update_play_now\n"
                                         "Stopping the download and checking the installed game "
                                         "files\u2026\n"
                                         "launcher_r2 production_update_ready version=0\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::test
