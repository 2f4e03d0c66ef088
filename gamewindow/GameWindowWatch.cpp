// The game window watch: polls the window list until the game shows a real window, then
// minimizes the launcher's window.
#include <algorithm>
#include <chrono>

#include "gamewindow/OwnedGameWindowBridge.h"
#include "main/ArmStandaloneLauncher.h"
#include "platform/posix/Uptime.h"

namespace velmora {

// The lookup needs the runtime path as well as the process number: it returns null unless that
// process is alive and runs this runtime's bin/wine.
std::shared_ptr<RunningApplication> ArmStandaloneLauncher::ownedGameApplication() {
    return OwnedGameWindowBridge::application(desktop_.workspace, runner.gameProcess(), runtime());
}

void ArmStandaloneLauncher::watchForGameWindow(const std::optional<std::string>& updateNote) {
    // An earlier watch is stopped before its timer is replaced, so that its ticks, which carry the
    // old start time, cannot act on the new timer.
    if (gameWindowTimer) {
        gameWindowTimer->stop();
        gameWindowTimer->deleteLater();
    }
    slowStartShown = false;
    gameWindowSeen_ = false;
    const double startedAt = uptimeSeconds();
    gameWindowTimer = new QTimer(this);
    gameWindowTimer->setInterval(
        std::chrono::milliseconds(static_cast<int>(OwnedGameWindowBridge::pollInterval * 1000)));
    // The lambda copies both values: updateNote is a reference that need not outlive this call,
    // while the ticks come later.
    QObject::connect(gameWindowTimer, &QTimer::timeout, this,
                     [this, startedAt, updateNote] { tick(startedAt, updateNote); });
    gameWindowTimer->start();
}

void ArmStandaloneLauncher::tick(double startedAt, const std::optional<std::string>& updateNote) {
    // Tested before the early returns below, so the notice comes even when no game process is
    // found; slowStartShown keeps it to one per watch.
    if (!slowStartShown && uptimeSeconds() - startedAt >= slowStartThreshold_) {
        slowStartShown = true;
        label->setText(QString::fromStdString(startupText(
            "Vesperine is taking longer to open.\nYou can keep waiting or close this window to "
            "stop this launch.",
            updateNote)));
        commandLog("game_window_pending_after_90s");
    }
    auto game = ownedGameApplication();
    if (!game) return;
    const pid_t pid = game->processIdentifier();
    auto windows = desktop_.windows.onScreen();
    if (!windows) return;
    if (std::none_of(windows->begin(), windows->end(), [pid](const WindowInfo& window) {
            return OwnedGameWindowBridge::qualifies(window, pid);
        })) {
        return;
    }
    gameWindowTimer->stop();
    // This runs inside the timer's own timeout signal, so the deletion is left to the event loop.
    std::exchange(gameWindowTimer, nullptr)->deleteLater();
    progress->stopAnimation();
    commandLog("game_window_visible pid=" + std::to_string(pid));
    gameWindowSeen_ = true;
    minimizeForGame();
}

}  // namespace velmora
