/*
 * Polls for the first real window of the launched game, and passes showing and hiding on to the
 * game's application. A repeating timer drives lookForGameWindow, which tells the observer at most
 * once per watch that the start is slow, and ends the polling when a qualifying window is on
 * screen. The application is looked up afresh each time from the runner's process and the runtime
 * folder, so none is kept between calls. A stopped watch can be resumed, while an ended one needs
 * watchForGameWindow again.
 */
#include "gamewindow/OwnedGameWindowBridge.h"

#include <algorithm>
#include <chrono>

#include "files/LinkResolution.h"
#include "platform/Error.h"
#include "platform/posix/Uptime.h"

namespace velmora {

// A process id alone does not prove that the program is the game's, so its executable must match
// too. Any step without an answer gives null, which callers treat as no game.
std::shared_ptr<RunningApplication> OwnedGameWindowBridge::application(
    Workspace& workspace, std::optional<pid_t> process, const std::filesystem::path& runtime) {
    if (!process) return nullptr;
    auto found = workspace.application(*process);
    if (!found || found->isTerminated()) return nullptr;
    auto executable = found->executable();
    if (!executable) return nullptr;
    auto ownExecutable = resolveLinks(*executable);
    auto wine = resolveLinks(runtime / "bin/wine");
    if (!ownExecutable || !wine || *ownExecutable != *wine) return nullptr;
    return found;
}

bool OwnedGameWindowBridge::qualifies(const WindowInfo& window, pid_t game) {
    // Comparisons with a NaN are false, so a NaN size never qualifies.
    return window.owner == game && window.layer == 0 && window.width >= 240 && window.height >= 150;
}

// When the reopen request fails, the error leaves from there: the application is already unhidden,
// but is not activated.
void OwnedGameWindowBridge::show(RunningApplication& application, Workspace& workspace,
                                 AppEvents& events) {
    application.unhide();
    events.sendReopen(application.processIdentifier(), 1.0);
    workspace.yieldActivation(application);
    application.activateAllWindows();
}

// The runner, locations, log and observer are held by reference and must outlive the bridge.
OwnedGameWindowBridge::OwnedGameWindowBridge(DesktopServices desktop, const StagedRunner& runner,
                                             const InstallationLocations& locations,
                                             const LaunchLog& log, Observer& window)
    : desktop_(desktop), runner_(runner), locations_(locations), log_(log), window_(window) {}

std::shared_ptr<RunningApplication> OwnedGameWindowBridge::ownedGameApplication() {
    return application(desktop_.workspace, runner_.gameProcess(), locations_.runtime());
}

bool OwnedGameWindowBridge::showOwnedGame() {
    auto game = ownedGameApplication();
    if (!game) return false;
    if (forwardingGameActivation) return true;
    forwardingGameActivation = true;
    try {
        show(*game, desktop_.workspace, desktop_.events);
    } catch (const Error&) {
        // Caught here so that the flag is cleared below; left set, it would swallow later
        // activations. The answer stays true because the game is known even if the request failed.
        log_.appendLine("Game window reopen failed.");
    }
    forwardingGameActivation = false;
    return true;
}

void OwnedGameWindowBridge::hideOwnedGame() {
    if (auto game = ownedGameApplication()) game->hide();
}

void OwnedGameWindowBridge::watchForGameWindow(const std::optional<std::string>& updateNote) {
    if (gameWindowTimer) {
        gameWindowTimer->stop();
        // Deletion waits for the event loop, so the old timer still exists if its own timeout led
        // here.
        gameWindowTimer->deleteLater();
    }
    slowStartShown = false;
    gameWindowSeen_ = false;
    const double startedAt = uptimeSeconds();
    gameWindowTimer = new QTimer(this);
    // 0.35 seconds become 350 milliseconds.
    gameWindowTimer->setInterval(std::chrono::milliseconds(static_cast<int>(pollInterval * 1000)));
    // The start time and the note are captured by value, since the timeouts come after this call
    // has returned.
    QObject::connect(gameWindowTimer, &QTimer::timeout, this,
                     [this, startedAt, updateNote] { lookForGameWindow(startedAt, updateNote); });
    gameWindowTimer->start();
}

void OwnedGameWindowBridge::stopWatchTimer() {
    if (gameWindowTimer) gameWindowTimer->stop();
}

// Does nothing once the window was seen, because the timer pointer is null by then.
void OwnedGameWindowBridge::resumeWatchTimer() {
    if (gameWindowTimer) gameWindowTimer->start();
}

void OwnedGameWindowBridge::endWatch() {
    if (gameWindowTimer) {
        gameWindowTimer->stop();
        // Deleted at once, not through the event loop, so this must not be called from within the
        // timer's own timeout.
        delete std::exchange(gameWindowTimer, nullptr);
    }
    gameWindowSeen_ = false;
}

void OwnedGameWindowBridge::lookForGameWindow(double startedAt,
                                              const std::optional<std::string>& updateNote) {
    // Tested before the game is looked up, so the notice also comes when no game process is known
    // yet.
    if (!slowStartShown && uptimeSeconds() - startedAt >= slowStartThreshold_) {
        slowStartShown = true;
        window_.gameStartIsSlow(updateNote);
        log_.commandLog("game_window_pending_after_90s");
    }
    auto game = ownedGameApplication();
    if (!game) return;
    const pid_t pid = game->processIdentifier();
    if (!gameWindowShows(pid)) return;
    gameWindowTimer->stop();
    // This code runs inside the timer's timeout, so the object must last until the event loop is
    // back. The pointer is cleared first, and the observer already finds the watch over and the
    // window seen.
    std::exchange(gameWindowTimer, nullptr)->deleteLater();
    log_.commandLog("game_window_visible pid=" + std::to_string(pid));
    gameWindowSeen_ = true;
    window_.gameWindowAppeared();
}

bool OwnedGameWindowBridge::gameWindowShows(pid_t pid) {
    auto windows = desktop_.windows.onScreen();
    // An unavailable window list counts as no window, and the next poll asks again.
    if (!windows) return false;
    return std::any_of(windows->begin(), windows->end(),
                       [pid](const WindowInfo& window) { return qualifies(window, pid); });
}

}  // namespace velmora
