#pragma once

#include <QGuiApplication>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "gamewindow/OwnedGameWindowBridge.h"
#include "main/LaunchSequence.h"
#include "main/LauncherWindow.h"
#include "main/MainQueue.h"
#include "platform/DesktopServices.h"

namespace velmora {

// The launcher: the application's and the window's delegate. It owns its parts, the launch
// sequence, the window and the game window bridge, runs the sequence on one background thread,
// shows on the main thread what the sequence tells, turns a failure into the report, and stops
// the launch when the application terminates.
class ArmStandaloneLauncher : public QObject,
                              private LaunchSequence::Observer,
                              private OwnedGameWindowBridge::Observer {
  public:
    struct Dependencies {
        InstallationConstants constants;
        // The user's home folder, which holds the canonical state folder.
        Location home;
        HostFacts& host;
        Mounts& mounts;
        DesktopServices desktop;
        UpdateStage update;
        // Tests put the approved external folder into a temporary folder.
        ApprovedExternalFolder approved = {};
    };

    explicit ArmStandaloneLauncher(Dependencies dependencies);
    ~ArmStandaloneLauncher() override;
    ArmStandaloneLauncher(const ArmStandaloneLauncher&) = delete;
    ArmStandaloneLauncher& operator=(const ArmStandaloneLauncher&) = delete;

    // The shell. attach() makes the launcher the application's delegate.
    void attach(QGuiApplication& application);
    void applicationDidFinishLaunching();
    // Builds and shows the window; the first half of applicationDidFinishLaunching.
    void showWindow();
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    // Any thread: the launch log gets the text, then the window shows it.
    void status(const std::string& text) { sequence_.status(text); }

    // The launch sequence; background thread only. A failure goes to failed(), which logs it
    // and posts the report.
    void start() { sequence_.start(); }
    void failed(const Error& error);

    // The application's callbacks: the launcher stands in for the game towards the desktop.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Maps the application's state changes onto the activation callback.
    void applicationStateChanged(Qt::ApplicationState next);
    // On X11 the application is hidden when its window is minimized; the taskbar entry that
    // restores it stands in for the Dock icon.
    void windowMinimizedChanged(bool minimized);
    // The termination handler: the watch stops and the launch is cancelled for good.
    void applicationWillTerminate();
    // SIGTERM, SIGINT or SIGHUP: recorded, then the launch is stopped as the session's end asks:
    // a game with windows is asked to close them, gets the close delay, is terminated and, if it
    // stays, killed; the process then ends with 128 + the signal's number.
    void terminationSignal(int signal);
    // The process is ending under the launcher, as it does once the X server has gone: the launch
    // is cancelled and a running child stopped as for a termination signal, and this returns once
    // the child has ended and the launch sequence has let the installation go. Any thread but
    // the launch's own; blocks; touches no widget.
    void processEnding();

    // How the process ends after a launch that the player stopped (the window closed, Force
    // Quit, or the game closing on the player's request); 0 is left for a game that ended by
    // itself.
    static constexpr int cancelledStatus = 3;
    // How the process ends after a termination signal: as a shell tells a process that the
    // signal ended.
    static constexpr int signalStatus(int signal) { return 128 + signal; }

    // The parts.
    LaunchSequence& sequence() { return sequence_; }
    OwnedGameWindowBridge& bridge() { return bridge_; }
    // The window, once shown.
    LauncherWindow* window() const { return window_.get(); }
    // Whether the window turned into the failure report; the process then ends with status 1.
    bool reportShown() const { return window_ && window_->reportShown(); }
    // Whether the game is asked to close and the player's choice awaited.
    bool askingHowToEndGame() const { return closing_ == Closing::asking; }

  private:
    // What the launch sequence tells, posted to the window.
    void statusChanged(const std::string& text) override;
    void downloadProgress(std::optional<int> steps, const std::string& text) override;
    void downloadsEnded() override;
    void updateQuestion(const std::string& question, std::int64_t version) override;
    void updateFellBack(const std::string& note) override;
    void gameStarting(const std::optional<std::string>& updateNote) override;
    void gameEndedNormally() override;
    // What the game window bridge tells, on the main thread.
    void gameStartIsSlow(const std::optional<std::string>& updateNote) override;
    void gameWindowAppeared() override;

    void applicationDidBecomeActive();
    void applicationDidUnhide();
    void applicationDidHide();
    // Main thread: the failure report, which ends the watch; with a detail, it offers a repair.
    void showFailureReport(const std::string& text, const std::optional<std::string>& detail);
    // The report's buttons that reach the desktop.
    void showLaunchLog();
    void openInstallationHelp();
    // Starts the launch again in this process, with the repair the player asked for first.
    void repairGameFiles();
    // Runs the launch sequence on the background thread; a failure goes to failed().
    void runLaunch(LaunchSequence::Launch launch);
    // The window's close button: recorded when a launch runs, then the launch is stopped. The
    // player's own close asks a game with windows to close them and lets the player decide what
    // follows (askHowToEndGame); anything else is stopped at once. Answers whether the window
    // may close now: it stays while a child is being stopped.
    bool windowShouldClose();
    // The game was asked to close: the window comes forward with the player's two choices, and
    // nothing ends the game until the player takes one, unless it ends by itself.
    void askHowToEndGame();
    // The player's answer to the question about an update that could not be installed.
    void answerUpdate(UpdateChoice choice);
    // The player's two choices while the game is asked to close.
    void forceQuit();
    void keepPlaying();
    // The launcher stands in for the game again, as before it was asked to close.
    void standInForGame();
    // Cancels the launch and stops a running child (`closing`: its windows were asked to close
    // and it gets the close delay); the process ends with `status` once the child has ended, so
    // the installation stays locked until then. With no child it ends at once, and this answers
    // true.
    bool stopLaunch(bool closing, int status);
    // Asks the game's windows to close, once the watch no longer takes one that closes for the
    // game's; answers how many were asked.
    int askGameToClose();
    // Main thread: ends the process with the stop's status once the child has been collected and
    // the launch sequence, which then releases the installation lock, has ended. A game that
    // ended by itself before the player's request took hold ends the launch its own way.
    void quitWhenChildEnded();
    void watchForChildsEnd();
    // Ends the event loop, and so the process, with `status`.
    void finish(int status);
    // Posts work to the main thread; dropped once the launch is being stopped: it no longer
    // changes the window.
    void postUnlessStopping(std::function<void()> work);

    // While the game is asked to close (`asking`) or being stopped, the window is the launcher's
    // own: activation, restoring and hiding are not forwarded to the game.
    enum class Closing { none, asking, stopping };

    const DesktopServices desktop_;
    LaunchSequence sequence_;
    OwnedGameWindowBridge bridge_;
    // Main thread only, as everything below but the two fields marked otherwise.
    std::unique_ptr<LauncherWindow> window_;
    Qt::ApplicationState applicationState_ = Qt::ApplicationInactive;
    Closing closing_ = Closing::none;
    // What the process ends with once the child being stopped has ended.
    int endStatus_ = 0;
    QTimer* childEndPoll_ = nullptr;
    // The background thread's work reaches the main thread only through this queue, which has
    // its own lock.
    MainQueue mainQueue_;
    // From the window's showing until the launch sequence has ended, one way or the other:
    // written by the background thread, read on the main thread; atomic.
    std::atomic<bool> launchRunning_{false};
    std::thread worker_;
};

}  // namespace velmora
