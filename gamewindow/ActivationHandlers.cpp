// The application's and the window's callbacks: the launcher stands in for the game towards the
// desktop, and closing or quitting it stops the launch.
#include <QCoreApplication>
#include <chrono>

#include "gamewindow/OwnedGameWindowBridge.h"
#include "main/ArmStandaloneLauncher.h"

namespace velmora {

void ArmStandaloneLauncher::attach(QGuiApplication& application) {
    application.setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState next) { applicationStateChanged(next); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, this,
                     [this] { applicationWillTerminate(); });
}

bool ArmStandaloneLauncher::showOwnedGame() {
    auto game = ownedGameApplication();
    if (!game) return false;
    if (forwardingGameActivation) return true;
    forwardingGameActivation = true;
    try {
        OwnedGameWindowBridge::show(*game, desktop_.workspace, desktop_.events);
    } catch (const Error&) {
        output.appendLine("Game window reopen failed.");
    }
    forwardingGameActivation = false;
    return true;
}

bool ArmStandaloneLauncher::applicationShouldHandleReopen(bool) {
    if (!showOwnedGame() && window) bringWindowForward();
    return false;
}

void ArmStandaloneLauncher::applicationDidBecomeActive() {
    showOwnedGame();
}

void ArmStandaloneLauncher::applicationDidUnhide() {
    showOwnedGame();
}

void ArmStandaloneLauncher::applicationDidHide() {
    if (auto game = ownedGameApplication()) game->hide();
}

bool ArmStandaloneLauncher::windowShouldClose() {
    if (stoppingChild_) return false;
    if (launchRunning_.load()) commandLog("launch_cancelled reason=window");
    return terminateApplication();
}

void ArmStandaloneLauncher::terminationSignal(int signal) {
    commandLog("launch_cancelled signal=" + std::to_string(signal));
    terminateApplication();
}

bool ArmStandaloneLauncher::terminateApplication() {
    if (stoppingChild_) return false;
    // The game's windows go away now; the watch must not take one that closes for the game's.
    if (gameWindowTimer) gameWindowTimer->stop();
    const std::optional<pid_t> game = runner.gameProcess();
    int asked = 0;
    if (auto application = ownedGameApplication()) {
        // Wine turns the request into WM_CLOSE: the game may save or ask the user first.
        asked = application->closeWindows();
        if (asked > 0) {
            commandLog("stop_requested stage=game pid=" +
                       std::to_string(application->processIdentifier()) +
                       " how=close windows=" + std::to_string(asked));
        }
    }
    if (!runner.cancel(asked > 0)) {
        // exit(), not quit(): Qt's quit asks the window to close again, and it would refuse.
        QCoreApplication::exit(0);
        return true;
    }
    stoppingChild_ = true;
    if (game) {
        const std::string closing = "Closing Vesperine\u2026";
        output.appendLine(closing);
        label->setText(QString::fromStdString(closing));
        progress->startAnimation();
    }
    childEndPoll_ = new QTimer(this);
    childEndPoll_->setInterval(std::chrono::milliseconds(100));
    QObject::connect(childEndPoll_, &QTimer::timeout, this, [this] { quitWhenChildEnded(); });
    childEndPoll_->start();
    return false;
}

void ArmStandaloneLauncher::quitWhenChildEnded() {
    // The runner forgets a child only once it has collected it; the launch sequence then
    // releases the lock, which Wine's own processes would keep taken if the process's end only
    // closed it.
    if (runner.child() || launchRunning_.load()) return;
    childEndPoll_->stop();
    QCoreApplication::exit(0);
}

void ArmStandaloneLauncher::applicationWillTerminate() {
    if (gameWindowTimer) gameWindowTimer->stop();
    runner.terminate();
}

void ArmStandaloneLauncher::applicationStateChanged(Qt::ApplicationState next) {
    const Qt::ApplicationState previous = std::exchange(applicationState_, next);
    if (next == Qt::ApplicationActive && previous != next) applicationDidBecomeActive();
}

void ArmStandaloneLauncher::windowMinimizedChanged(bool minimized) {
    if (minimized) {
        if (!minimizingForGame_) applicationDidHide();
        return;
    }
    applicationDidUnhide();
    // Restored from its taskbar entry while the game shows: the game took the activation, and
    // the launcher's window stays out of the way as it was.
    if (gameWindowSeen_ && ownedGameApplication()) minimizeForGame();
}

void ArmStandaloneLauncher::minimizeForGame() {
    minimizingForGame_ = true;
    window->showMinimized();
    minimizingForGame_ = false;
}

}  // namespace velmora
