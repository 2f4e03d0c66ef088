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
