#pragma once

#include <QGuiApplication>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "files/Folder.h"
#include "gamewindow/OwnedGameWindowBridge.h"
#include "install/InstallationConstants.h"
#include "install/InstallationLocations.h"
#include "main/DownloadProgress.h"
#include "main/LauncherAccessibility.h"
#include "main/MainQueue.h"
#include "main/Spinner.h"
#include "main/UpdateStage.h"
#include "platform/HostFacts.h"
#include "platform/Mounts.h"
#include "platform/WindowList.h"
#include "platform/Workspace.h"
#include "wine/LaunchLog.h"
#include "wine/StagedRunner.h"

namespace velmora {

// The desktop services the launcher talks to.
struct DesktopServices {
    Workspace& workspace;
    WindowList& windows;
    AppEvents& events;
};

// The launcher: owner of the one window, of the installation constants and of the per-launch
// state; it runs the launch sequence on one background thread and turns failures into a report.
// It answers the application's and the window's callbacks on the main thread.
class ArmStandaloneLauncher : public QObject {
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
    void status(const std::string& text);
    void commandLog(const std::string& text);
    static std::string startupText(const std::string& text,
                                   const std::optional<std::string>& updateNote);

    // The name this launcher's installation has on the desktop: the application's identifier
    // and a digest of the canonical state folder.
    std::string instanceName() const;

    // Installation locations, resolved for this launch once the sequence has stored them.
    Location state() const { return locations.state(); }
    Location prefix() const { return locations.prefix(); }
    Location game() const { return locations.game(); }
    Location runtime() const { return locations.runtime(); }

    // The installation constants.
    const Pins& pins() const { return constants.pins; }
    const std::string& updateKey() const { return constants.updateKey; }
    const std::string& appID() const { return constants.appID; }
    const std::string& stockManifest() const { return constants.stockManifest; }
    const Bytes& oldMarker() const { return constants.oldMarker; }

    // The launch sequence; background thread only.
    void start();
    // A launch handed over to the launcher already running for the installation says so in the
    // installation's launch log, before its process ends; a failure to say so goes to standard
    // error. Main thread, before the launch sequence would start.
    void logForwardedLaunch();

    // Failure reporting and help.
    void failed(const Error& error);
    std::optional<Location> launchLogURL() const;
    void showLaunchLog();
    void openInstallationHelp();

    // The game window watch.
    void watchForGameWindow(const std::optional<std::string>& updateNote);
    std::shared_ptr<RunningApplication> ownedGameApplication();
    // Tests shorten the slow-start threshold; the launcher uses the default.
    void setSlowStartThreshold(double seconds) { slowStartThreshold_ = seconds; }
    bool isWatchingForGameWindow() const { return gameWindowTimer != nullptr; }

    // The download phase of the update stage, told from the background thread: a bar under the
    // status text, and under it the bytes done of the total, the rate and the time left. While
    // the listing, whose size is not known, is still arriving after `listingGrace`, the bar is
    // busy and the line shows the bytes and the rate. Both go when the phase ends, and with a
    // failure report.
    ProductionGameUpdater::DownloadObserver downloadObserver();
    // Tests drive the download bar's clock (monotonic seconds); the launcher uses uptime.
    void setDownloadClock(std::function<double()> clock) { downloadClock_ = std::move(clock); }
    // The shortest time between two updates of the bar while bytes arrive.
    static constexpr double downloadRefresh = 0.25;
    static constexpr double listingGrace = 1.0;

    // The activation bridge: application and window callbacks.
    bool showOwnedGame();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void applicationDidBecomeActive();
    void applicationDidUnhide();
    void applicationDidHide();
    // The window's close button: recorded when a launch runs, then the application terminates.
    // Answers whether the window may close now; it stays, telling that the game is closing,
    // while a child is being stopped.
    bool windowShouldClose();
    void applicationWillTerminate();
    // SIGTERM, SIGINT or SIGHUP: recorded, then the application terminates as the user's quit
    // does.
    void terminationSignal(int signal);
    // The user's or the system's quit. With no child running the application quits at once and
    // this answers true. Otherwise the launch is cancelled and the child stopped: the game, when
    // it shows windows, is asked to close them and gets time to save; any other child, or a game
    // still without a window, is asked to terminate at once; one that stays is killed. The
    // application quits once the child has ended, so the installation stays locked until then.
    bool terminateApplication();
    // Tests shorten the steps of stopping the game.
    void setStopDelays(StopDelays delays) { runner.setStopDelays(delays); }
    // Maps the application's state changes onto the callbacks above.
    void applicationStateChanged(Qt::ApplicationState next);
    // On X11 the application is hidden when its window is minimized; the taskbar entry that
    // restores it stands in for the Dock icon.
    void windowMinimizedChanged(bool minimized);

    QWidget* windowWidget() const { return window.get(); }
    // Whether the window turned into the failure report; the process then ends with status 1.
    bool reportShown() const { return reportShown_; }

    // Fields, in their order. The constants come first as one record; the locations hold
    // resolvedState; the runner holds child, gameProcess, cancelled, processLock and
    // gameEndedBySignal.
    const InstallationConstants constants;
    InstallationLocations locations;
    std::unique_ptr<QWidget> window;
    QPointer<StatusLabel> label;
    StagedRunner runner;
    LaunchLog output;
    bool forwardingGameActivation = false;

  private:
    // This launcher's fields of the session line, at the present time.
    std::string sessionFieldsNow() const;
    void report(const std::string& text);
    // The report's text for `log` (nothing without one), with the note that nothing could show
    // the log once a try has failed.
    void showReportText(const std::optional<Location>& log);
    // Main thread: the status text, announced to assistive technology when it changed.
    void showStatus(const QString& text);
    // Restores the window when it is minimized or hidden, raises it and gives it the focus.
    void bringWindowForward();
    // Minimizes, never withdraws, the window, so the taskbar and Alt-Tab entry stay; the
    // launcher's own minimizing hides nothing.
    void minimizeForGame();
    void placeHelpButton(bool logShown);
    void tick(double startedAt, const std::optional<std::string>& updateNote);
    // Main thread: quits the application once the child being stopped has been collected and
    // the launch sequence, which then releases the installation lock, has ended.
    void quitWhenChildEnded();
    // Posts work to the main thread; dropped when the launcher is gone, and once a child is
    // being stopped for the application's termination: the launch no longer changes the window.
    void post(std::function<void()> work);
    // Main thread: the bar at `steps`, or busy without, with `text` under it.
    void showDownloadProgress(std::optional<int> steps, const std::string& text);
    void hideDownloadProgress();
    // Background thread: posts the phase's state as it stands.
    void postDownloadProgress();

    QPointer<Spinner> progress;
    QPointer<QPushButton> showLogButton;
    QPointer<QPushButton> installationHelpButton;
    QPointer<DownloadBar> downloadBar;
    QPointer<QLabel> downloadText;
    QTimer* gameWindowTimer = nullptr;
    bool slowStartShown = false;
    bool gameWindowSeen_ = false;
    bool minimizingForGame_ = false;
    bool reportShown_ = false;
    std::string reportMessage_;
    bool logUnshown_ = false;
    // Set when the termination began to stop a child; the application quits once it has ended.
    bool stoppingChild_ = false;
    QTimer* childEndPoll_ = nullptr;
    // From the window's showing until the launch sequence has ended, one way or the other.
    std::atomic<bool> launchRunning_{false};
    // The state folder, held from the check of the resolved folder on. Written once by the
    // launch sequence; the failure report reads it on the main thread only after the sequence
    // has posted it there.
    std::optional<Folder> stateFolder_;

    HostFacts& host_;
    const DesktopServices desktop_;
    const UpdateStage update_;
    double slowStartThreshold_ = OwnedGameWindowBridge::slowStartThreshold;
    Qt::ApplicationState applicationState_ = Qt::ApplicationInactive;
    // The download phase as the background thread counts it; only that thread touches it.
    struct DownloadCount {
        // Known once the listing is in.
        std::optional<std::int64_t> total;
        std::int64_t done = 0;
        double startedAt = 0;
        double shownAt = 0;
        RateMeter meter;
    };
    DownloadCount downloadCount_;
    std::function<double()> downloadClock_;
    MainQueue mainQueue_;
    std::thread worker_;
};

}  // namespace velmora
