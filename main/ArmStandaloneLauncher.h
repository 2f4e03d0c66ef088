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
    // SIGTERM, SIGINT or SIGHUP: recorded, then the application terminates as the user's quit
    // does.
    void terminationSignal(int signal);

    // The parts.
    LaunchSequence& sequence() { return sequence_; }
    OwnedGameWindowBridge& bridge() { return bridge_; }
    // The window, once shown.
    LauncherWindow* window() const { return window_.get(); }
    // Whether the window turned into the failure report; the process then ends with status 1.
    bool reportShown() const { return window_ && window_->reportShown(); }

  private:
    // What the launch sequence tells, posted to the window.
    void statusChanged(const std::string& text) override;
    void downloadProgress(std::optional<int> steps, const std::string& text) override;
    void downloadsEnded() override;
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
    // The report's buttons.
    void showLaunchLog();
    void openInstallationHelp();
    // Starts the launch again in this process, with the repair the player asked for first.
    void repairGameFiles();
    // Runs the launch sequence on the background thread; a failure goes to failed().
    void runLaunch(LaunchSequence::Launch launch);
    // The window's close button: recorded when a launch runs, then the application terminates.
    // Answers whether the window may close now; it stays, telling that the game is closing,
    // while a child is being stopped.
    bool windowShouldClose();
    // The user's or the system's quit. With no child running the application quits at once and
    // this answers true. Otherwise the launch is cancelled and the child stopped: the game, when
    // it shows windows, is asked to close them and gets time to save; any other child, or a game
    // still without a window, is asked to terminate at once; one that stays is killed. The
    // application quits once the child has ended, so the installation stays locked until then.
    bool terminateApplication();
    // Asks the game's windows to close; answers how many were asked.
    int askGameToClose();
    // Main thread: quits the application once the child being stopped has been collected and
    // the launch sequence, which then releases the installation lock, has ended.
    void quitWhenChildEnded();
    // Posts work to the main thread; dropped once a child is being stopped for the application's
    // termination: the launch no longer changes the window.
    void postUnlessStopping(std::function<void()> work);

    const DesktopServices desktop_;
    LaunchSequence sequence_;
    OwnedGameWindowBridge bridge_;
    // Main thread only, as everything below but the two fields marked otherwise.
    std::unique_ptr<LauncherWindow> window_;
    Qt::ApplicationState applicationState_ = Qt::ApplicationInactive;
    // Set when the termination began to stop a child; the application quits once it has ended.
    bool stoppingChild_ = false;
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
