// The application's and the window's callbacks: the launcher stands in for the game towards the
// desktop, and closing or quitting it stops the launch.
#include <QCoreApplication>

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

void ArmStandaloneLauncher::windowWillClose() {
    QCoreApplication::quit();
}

void ArmStandaloneLauncher::terminationSignal(int signal) {
    commandLog("launch_cancelled signal=" + std::to_string(signal));
    QCoreApplication::quit();
}

void ArmStandaloneLauncher::applicationWillTerminate() {
    if (gameWindowTimer) gameWindowTimer->stop();
    runner.terminate();
}

void ArmStandaloneLauncher::applicationStateChanged(Qt::ApplicationState next) {
    const Qt::ApplicationState previous = std::exchange(applicationState_, next);
    if (next == previous) return;
    if (next == Qt::ApplicationHidden) {
        applicationDidHide();
        return;
    }
    if (previous == Qt::ApplicationHidden) applicationDidUnhide();
    if (next == Qt::ApplicationActive) applicationDidBecomeActive();
}

}  // namespace velmora
