#pragma once

#include <sys/types.h>

#include <QObject>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "install/InstallationLocations.h"
#include "platform/DesktopServices.h"
#include "wine/LaunchLog.h"
#include "wine/StagedRunner.h"

namespace velmora {

// The launcher's stand-in for the game on the desktop: it watches for the game's first real
// window, and forwards activation of the launcher to the game. Main thread only; what it reads
// of the launch (the game's process, the runtime folder) is guarded where it is kept: by the
// runner's process lock and by the locations' own lock.
class OwnedGameWindowBridge : public QObject {
  public:
    // What the bridge changes in the launcher's window. Main thread.
    class Observer {
      public:
        // The game is slow to show a window: the window tells so, with the update note.
        virtual void gameStartIsSlow(const std::optional<std::string>& updateNote) = 0;
        // The game's window shows: the window stops its spinner and steps out of the way.
        virtual void gameWindowAppeared() = 0;

      protected:
        ~Observer() = default;
    };

    // The seconds between two looks at the window list, and how long the game may take to show a
    // window before the user is told that the start is slow.
    static constexpr double pollInterval = 0.35;
    static constexpr double slowStartThreshold = 90.0;
    static constexpr std::string_view slowStartText =
        "Vesperine is taking longer to open.\nYou can keep waiting or close this window to stop "
        "this launch.";

    // The running application of `process` when its executable, links resolved, is the runtime's
    // bin/wine; nothing otherwise.
    static std::shared_ptr<RunningApplication> application(Workspace& workspace,
                                                           std::optional<pid_t> process,
                                                           const std::filesystem::path& runtime);
    // Whether a window is a real window of the game's process: ordinary layer, at least 240 × 150.
    static bool qualifies(const WindowInfo& window, pid_t game);
    // Unhides the application, sends it the reopen request, yields activation to it and
    // activates all its windows; fails with the platform's error when the request cannot be sent.
    static void show(RunningApplication& application, Workspace& workspace, AppEvents& events);

    // The game's process comes from `runner`, its runtime folder from `locations`, and the watch's
    // and the forwarding's lines go to `log`.
    OwnedGameWindowBridge(DesktopServices desktop, const StagedRunner& runner,
                          const InstallationLocations& locations, const LaunchLog& log,
                          Observer& window);

    // Starts the watch, or starts it again: the slow-start notice can then be given once more.
    void watchForGameWindow(const std::optional<std::string>& updateNote);
    bool isWatchingForGameWindow() const { return gameWindowTimer != nullptr; }
    // The termination's part: the watch polls no more, and still counts as set.
    void stopWatchTimer();
    // The player kept the game that was asked to close: a watch that was stopped polls again.
    void resumeWatchTimer();
    // The failure report's part: the watch is gone, and so is a game window it had seen.
    void endWatch();
    // Whether the watch saw the game's window since it began.
    bool gameWindowSeen() const { return gameWindowSeen_; }
    // Tests shorten the slow-start threshold; the launcher uses the default.
    void setSlowStartThreshold(double seconds) { slowStartThreshold_ = seconds; }

    // The game's application while the game stage runs; nothing before and after.
    std::shared_ptr<RunningApplication> ownedGameApplication();
    // Brings the game forward when it is known; answers whether it is. An activation that arrives
    // while one is forwarded is answered without a second request.
    bool showOwnedGame();
    // Hides the game's application, when it is known.
    void hideOwnedGame();
    bool isForwardingGameActivation() const { return forwardingGameActivation; }

  private:
    void lookForGameWindow(double startedAt, const std::optional<std::string>& updateNote);
    // Whether a window of the game's application `pid` is on screen now.
    bool gameWindowShows(pid_t pid);

    const DesktopServices desktop_;
    const StagedRunner& runner_;
    const InstallationLocations& locations_;
    const LaunchLog& log_;
    Observer& window_;
    QTimer* gameWindowTimer = nullptr;
    bool slowStartShown = false;
    bool gameWindowSeen_ = false;
    bool forwardingGameActivation = false;
    double slowStartThreshold_ = slowStartThreshold;
};

}  // namespace velmora
