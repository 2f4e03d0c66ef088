// The window watch and the activation bridge against a real X server with a window manager, the
// game being a stand-in that opens its windows when told to.
#include <signal.h>
#include <stdlib.h>

#include <thread>

#include "platform/linux/LinuxWorkspace.h"
#include "platform/x11/X11AppEvents.h"
#include "platform/x11/X11WindowList.h"
#include "tests/launcher/LauncherFixture.h"
#include "tests/support/desktop/Eventually.h"
#include "tests/support/desktop/XServer.h"

namespace velmora::test {
namespace {

class GameWindowOnX11Test : public LauncherFixture {
  public:
    GameWindowOnX11Test() {
        // A copy: the runtime's wine must lie inside the runtime folder.
        std::filesystem::copy_file(VELMORA_TEST_GAME, runtime() / "bin/wine",
                                   std::filesystem::copy_options::overwrite_existing);
        // The game inherits the launcher's environment through the Wine environment.
        if (const char* own = std::getenv("DISPLAY")) ownDisplay = own;
        ::setenv("DISPLAY", server.display().c_str(), 1);
        ::setenv("VELMORA_TEST_GAME_WINDOWS", "normal:200x800,dock:300x40", 1);
        ::setenv("VELMORA_TEST_GAME_LATER", "normal:240x150", 1);
    }
    ~GameWindowOnX11Test() override {
        if (launcher) launcher->applicationWillTerminate();
        if (background.joinable()) background.join();
        ownDisplay ? ::setenv("DISPLAY", ownDisplay->c_str(), 1) : ::unsetenv("DISPLAY");
        ::unsetenv("VELMORA_TEST_GAME_WINDOWS");
        ::unsetenv("VELMORA_TEST_GAME_LATER");
    }
    std::size_t windowsOf(pid_t pid) {
        auto windows = windowList.onScreen();
        if (!windows) return 0;
        return std::count_if(windows->begin(), windows->end(),
                             [pid](const WindowInfo& window) { return window.owner == pid; });
    }

    std::optional<std::string> ownDisplay;
    XServer server{XServer::Manager::openbox};
    std::shared_ptr<X11Display> display = std::make_shared<X11Display>(server.display());
    LinuxWorkspace desktopWorkspace{display, std::nullopt};
    X11WindowList windowList{display};
    X11AppEvents appEvents{display};
    std::unique_ptr<ArmStandaloneLauncher> launcher;
    std::thread background;
};

TEST_F(GameWindowOnX11Test, WatchWaitsForARealGameWindowThenForwardsActivationToIt) {
    launcher =
        makeLauncher(DesktopServices{desktopWorkspace, windowList, appEvents, notifications});
    launcher->bridge().setSlowStartThreshold(0.5);
    background = std::thread([&] {
        try {
            launcher->start();
        } catch (const Error&) {
        }
    });
    ASSERT_TRUE(processEventsUntil(
        [&] { return launcher->sequence().runner().gameProcess().has_value(); }));
    const pid_t game = *launcher->sequence().runner().gameProcess();
    ASSERT_TRUE(processEventsUntil([&] { return windowsOf(game) == 2; }));

    // A 200 × 800 window and a panel are not the game's window: the watch goes on, and tells
    // the user that the start is slow.
    const QString slow = QString::fromUtf8(
        "Vesperine is taking longer to open.\nYou can keep waiting or close this window to stop "
        "this launch.");
    EXPECT_TRUE(processEventsUntil([&] { return launcher->window()->label()->text() == slow; }, 5));
    EXPECT_TRUE(launcher->bridge().isWatchingForGameWindow());
    EXPECT_TRUE(launcher->window()->isVisible());

    ::kill(game, SIGUSR1);
    ASSERT_TRUE(
        processEventsUntil([&] { return !launcher->bridge().isWatchingForGameWindow(); }, 10));
    EXPECT_TRUE(launcher->window()->isMinimized());
    const std::string text = log();
    EXPECT_NE(text.find("\nlauncher_r2 game_window_pending_after_90s\n"), std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("\nlauncher_r2 game_window_visible pid=P\n")) << text;

    // The game is the runtime's wine to the desktop, and takes the activation.
    EXPECT_NE(launcher->bridge().ownedGameApplication(), nullptr);
    EXPECT_TRUE(launcher->bridge().showOwnedGame());
    EXPECT_EQ(log().find("Game window reopen failed."), std::string::npos) << log();

    launcher->applicationWillTerminate();
    background.join();
    // The termination handler ended the game.
    EXPECT_TRUE(eventually([&] { return windowsOf(game) == 0; }));
}

}  // namespace
}  // namespace velmora::test
