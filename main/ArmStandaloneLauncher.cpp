#include "main/ArmStandaloneLauncher.h"

#include <QCoreApplication>
#include <QUrl>
#include <chrono>

#include "main/RepairableFailure.h"

namespace velmora {

namespace {

constexpr const char* closingText = "Closing Vesperine\u2026";

}  // namespace

ArmStandaloneLauncher::ArmStandaloneLauncher(Dependencies dependencies)
    : desktop_(dependencies.desktop),
      sequence_(
          LaunchSequence::Dependencies{
              .constants = std::move(dependencies.constants),
              .home = std::move(dependencies.home),
              .host = dependencies.host,
              .mounts = dependencies.mounts,
              .workspace = dependencies.desktop.workspace,
              .update = std::move(dependencies.update),
              .approved = std::move(dependencies.approved),
          },
          *this),
      bridge_(desktop_, sequence_.runner(), sequence_.locations(), sequence_.log(), *this) {
    // Before anything asks how the widgets read.
    installLauncherAccessibility();
}

ArmStandaloneLauncher::~ArmStandaloneLauncher() {
    // The process never destroys its launcher; tests do. A launch still running is cancelled and
    // its child stopped, so the join cannot wait for ever.
    sequence_.runner().terminate();
    if (worker_.joinable()) worker_.join();
}

void ArmStandaloneLauncher::attach(QGuiApplication& application) {
    application.setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState next) { applicationStateChanged(next); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, this,
                     [this] { applicationWillTerminate(); });
}

void ArmStandaloneLauncher::applicationDidFinishLaunching() {
    showWindow();
    runLaunch(LaunchSequence::Launch::asUsual);
}

void ArmStandaloneLauncher::runLaunch(LaunchSequence::Launch launch) {
    // A launch before this one has ended: its report was shown.
    if (worker_.joinable()) worker_.join();
    launchRunning_.store(true);
    worker_ = std::thread([this, launch] {
        try {
            sequence_.start(launch);
        } catch (const Error& error) {
            failed(error);
        } catch (const std::exception& error) {
            failed(PlatformError(error.what()));
        }
        launchRunning_.store(false);
    });
}

void ArmStandaloneLauncher::showWindow() {
    window_ = std::make_unique<LauncherWindow>(LauncherWindow::Handlers{
        .shouldClose = [this] { return windowShouldClose(); },
        .minimizedChanged = [this](bool minimized) { windowMinimizedChanged(minimized); },
        .showLaunchLog = [this] { showLaunchLog(); },
        .openInstallationHelp = [this] { openInstallationHelp(); },
        .repairGameFiles = [this] { repairGameFiles(); },
        .forceQuit = [this] { forceQuit(); },
        .keepPlaying = [this] { keepPlaying(); },
        .retryUpdate = [this] { answerUpdate(UpdateChoice::retry); },
        .playInstalled = [this] { answerUpdate(UpdateChoice::play); },
        .playNow = [this] { sequence_.playNow(); },
    });
    window_->bringForward();
}

void ArmStandaloneLauncher::statusChanged(const std::string& text) {
    postUnlessStopping([this, text] { window_->showStatus(QString::fromStdString(text)); });
}

void ArmStandaloneLauncher::downloadProgress(std::optional<int> steps, const std::string& text) {
    postUnlessStopping([this, steps, text] {
        window_->showDownloadProgress(steps, QString::fromStdString(text));
    });
}

void ArmStandaloneLauncher::downloadsEnded() {
    postUnlessStopping([this] { window_->hideDownloadProgress(); });
}

void ArmStandaloneLauncher::updateQuestion(const std::string& question, std::int64_t version) {
    postUnlessStopping([this, question, version] {
        window_->askAboutUpdate(QString::fromStdString(question), version);
    });
}

void ArmStandaloneLauncher::updateFellBack(const std::string& note) {
    postUnlessStopping([this, note] {
        desktop_.notifications.notify(window_->windowTitle().toStdString(), note);
    });
}

void ArmStandaloneLauncher::answerUpdate(UpdateChoice choice) {
    window_->withdrawUpdateQuestion();
    sequence_.answerUpdate(choice);
}

void ArmStandaloneLauncher::gameStarting(const std::optional<std::string>& updateNote) {
    postUnlessStopping([this, updateNote] { bridge_.watchForGameWindow(updateNote); });
}

void ArmStandaloneLauncher::gameEndedNormally() {
    // exit(), not quit(): Qt's quit first asks the window to close, as if the user had closed it.
    postUnlessStopping([] { QCoreApplication::exit(0); });
}

void ArmStandaloneLauncher::gameStartIsSlow(const std::optional<std::string>& updateNote) {
    // Not through status: this text does not go to the launch log.
    window_->setStatusText(QString::fromStdString(
        startupText(std::string(OwnedGameWindowBridge::slowStartText), updateNote)));
}

void ArmStandaloneLauncher::gameWindowAppeared() {
    window_->stepAsideForGame();
}

void ArmStandaloneLauncher::postUnlessStopping(std::function<void()> work) {
    mainQueue_.post([this, work = std::move(work)] {
        if (closing_ != Closing::stopping && !sequence_.runner().isCancelled()) work();
    });
}

void ArmStandaloneLauncher::failed(const Error& error) {
    const std::string text = error.text();
    sequence_.commandLog("launcher failed: " + text);
    std::optional<std::string> detail;
    if (const auto* repairable = dynamic_cast<const RepairableFailure*>(&error)) {
        detail = repairable->detail();
    }
    postUnlessStopping([this, text, detail] { showFailureReport(text, detail); });
}

void ArmStandaloneLauncher::showFailureReport(const std::string& text,
                                              const std::optional<std::string>& detail) {
    // A game that failed by itself just before the player's request took hold: its report
    // takes the place of the question.
    closing_ = Closing::none;
    bridge_.endWatch();
    window_->showReport(detail ? text + "\n" + *detail : text, sequence_.launchLogURL(),
                        detail.has_value());
}

void ArmStandaloneLauncher::repairGameFiles() {
    // Offered only by a report, which the launch before posted as the last thing it did.
    if (!window_->reportShown() || closing_ != Closing::none) return;
    window_->leaveReport();
    runLaunch(LaunchSequence::Launch::repairingFirst);
}

void ArmStandaloneLauncher::showLaunchLog() {
    const std::optional<Location> log = sequence_.launchLogURL();
    if (!log) {
        window_->withdrawLogButton();
        return;
    }
    desktop_.workspace.reveal(*log, [window = QPointer<LauncherWindow>(window_.get())](bool shown) {
        if (!shown && window) window->tellLogUnshown();
    });
}

void ArmStandaloneLauncher::openInstallationHelp() {
    const QUrl help(QString::fromStdString(sequence_.constants().helpSite + "/install.html"),
                    QUrl::StrictMode);
    if (help.isValid() && !help.scheme().isEmpty() && !help.host().isEmpty()) {
        desktop_.workspace.openURL(help.toString().toStdString());
    }
}

bool ArmStandaloneLauncher::applicationShouldHandleReopen(bool) {
    // While the game is closing, the window tells how it goes.
    if (closing_ != Closing::none || !bridge_.showOwnedGame()) {
        if (window_) window_->bringForward();
    }
    return false;
}

void ArmStandaloneLauncher::applicationDidBecomeActive() {
    if (closing_ == Closing::none) bridge_.showOwnedGame();
}

void ArmStandaloneLauncher::applicationDidUnhide() {
    if (closing_ == Closing::none) bridge_.showOwnedGame();
}

void ArmStandaloneLauncher::applicationDidHide() {
    if (closing_ == Closing::none) bridge_.hideOwnedGame();
}

void ArmStandaloneLauncher::applicationStateChanged(Qt::ApplicationState next) {
    const Qt::ApplicationState previous = std::exchange(applicationState_, next);
    if (next == Qt::ApplicationActive && previous != next) applicationDidBecomeActive();
}

void ArmStandaloneLauncher::windowMinimizedChanged(bool minimized) {
    if (closing_ != Closing::none) return;
    if (minimized) {
        applicationDidHide();
        return;
    }
    applicationDidUnhide();
    // Restored from its taskbar entry while the game shows: the game took the activation, and
    // the launcher's window stays out of the way as it was.
    if (bridge_.gameWindowSeen() && bridge_.ownedGameApplication()) window_->minimizeForGame();
}

bool ArmStandaloneLauncher::windowShouldClose() {
    if (closing_ != Closing::none) return false;
    if (launchRunning_.load()) sequence_.commandLog("launch_cancelled reason=window");
    if (askGameToClose() > 0 && sequence_.runner().requestStop()) {
        askHowToEndGame();
        return false;
    }
    return stopLaunch(false, cancelledStatus);
}

void ArmStandaloneLauncher::terminationSignal(int signal) {
    sequence_.commandLog("launch_cancelled signal=" + std::to_string(signal));
    if (closing_ == Closing::stopping) return;
    if (closing_ == Closing::asking) {
        // The game was asked already; the session's end now sets the time it gets.
        closing_ = Closing::stopping;
        endStatus_ = signalStatus(signal);
        window_->showClosingGame(QString::fromUtf8(closingText));
        sequence_.runner().cancel(true);
        return;
    }
    stopLaunch(askGameToClose() > 0, signalStatus(signal));
}

void ArmStandaloneLauncher::processEnding() {
    if (launchRunning_.load()) sequence_.commandLog("launch_cancelled reason=display");
    StagedRunner& runner = sequence_.runner();
    // The game's windows went with the display: it gets the close delay to end by itself, as
    // when the session ends; any other child is terminated at once.
    if (!runner.cancel(runner.gameProcess().has_value())) return;
    // The launch's own thread stops the child; it cannot wait for itself.
    if (std::this_thread::get_id() == worker_.get_id()) return;
    while (runner.child() || launchRunning_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool ArmStandaloneLauncher::stopLaunch(bool closing, int status) {
    StagedRunner& runner = sequence_.runner();
    const bool game = runner.gameProcess().has_value();
    if (!runner.cancel(closing)) {
        finish(status);
        return true;
    }
    closing_ = Closing::stopping;
    endStatus_ = status;
    if (game) {
        sequence_.log().appendLine(closingText);
        window_->showClosingGame(QString::fromUtf8(closingText));
        window_->bringForward();
    }
    watchForChildsEnd();
    return false;
}

void ArmStandaloneLauncher::askHowToEndGame() {
    closing_ = Closing::asking;
    endStatus_ = cancelledStatus;
    sequence_.log().appendLine(closingText);
    window_->askHowToCloseGame(QString::fromUtf8(closingText));
    watchForChildsEnd();
}

void ArmStandaloneLauncher::forceQuit() {
    if (closing_ != Closing::asking) return;
    closing_ = Closing::stopping;
    if (const auto game = sequence_.runner().gameProcess()) {
        sequence_.commandLog("stop_forced stage=game pid=" + std::to_string(*game));
    }
    window_->showClosingGame(QString::fromUtf8(closingText));
    // Terminated now, killed if it is still there the terminate delay later.
    sequence_.runner().cancel(false);
}

void ArmStandaloneLauncher::keepPlaying() {
    if (closing_ != Closing::asking || !sequence_.runner().withdrawStop()) return;
    closing_ = Closing::none;
    childEndPoll_->stop();
    if (const auto game = sequence_.runner().gameProcess()) {
        sequence_.commandLog("stop_withdrawn stage=game pid=" + std::to_string(*game));
    }
    window_->withdrawClosing();
    standInForGame();
}

void ArmStandaloneLauncher::standInForGame() {
    if (!bridge_.gameWindowSeen()) {
        bridge_.resumeWatchTimer();
        return;
    }
    window_->stepAsideForGame();
    bridge_.showOwnedGame();
}

int ArmStandaloneLauncher::askGameToClose() {
    // The game's windows go away now; the watch must not take one that closes for the game's.
    bridge_.stopWatchTimer();
    auto application = bridge_.ownedGameApplication();
    if (!application) return 0;
    // Wine turns the request into WM_CLOSE: the game may save or ask the user first.
    const int asked = application->closeWindows();
    if (asked > 0) {
        sequence_.commandLog(
            "stop_requested stage=game pid=" + std::to_string(application->processIdentifier()) +
            " how=close windows=" + std::to_string(asked));
    }
    return asked;
}

void ArmStandaloneLauncher::watchForChildsEnd() {
    if (!childEndPoll_) {
        childEndPoll_ = new QTimer(this);
        childEndPoll_->setInterval(std::chrono::milliseconds(100));
        QObject::connect(childEndPoll_, &QTimer::timeout, this, [this] { quitWhenChildEnded(); });
    }
    childEndPoll_->start();
}

void ArmStandaloneLauncher::quitWhenChildEnded() {
    // The runner forgets a child only once it has collected it; the launch sequence then
    // releases the lock, which Wine's own processes would keep taken if the process's end only
    // closed it.
    if (sequence_.runner().child() || launchRunning_.load()) return;
    childEndPoll_->stop();
    if (sequence_.runner().isCancelled()) finish(endStatus_);
}

void ArmStandaloneLauncher::finish(int status) {
    closing_ = Closing::stopping;
    // exit(), not quit(): Qt's quit asks the window to close again, and it would refuse.
    QCoreApplication::exit(status);
}

void ArmStandaloneLauncher::applicationWillTerminate() {
    bridge_.stopWatchTimer();
    sequence_.runner().terminate();
}

}  // namespace velmora
