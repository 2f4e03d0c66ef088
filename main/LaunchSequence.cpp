// The launch sequence: checks, the installation lock, the launch log, the update stage and the
// game, all on the background thread.
#include <unistd.h>

#include <QCoreApplication>
#include <ctime>
#include <iostream>

#include "files/Place.h"
#include "install/InstallationChecks.h"
#include "install/InstallationLock.h"
#include "install/Require.h"
#include "main/ArmStandaloneLauncher.h"
#include "velmora/Build.h"

namespace velmora {

namespace {

std::optional<std::string> updateNote(const std::optional<std::int64_t>& fallback) {
    if (!fallback) return std::nullopt;
    if (*fallback == 0) return "Update unavailable. Using verified original V41 files.";
    return "Update unavailable. Using verified installed update v" + std::to_string(*fallback) +
           ".";
}

// How the runner runs the game: as the game (its process and its signal are kept), under the
// stage name the launch log shows, and stopped only after a week.
constexpr double gameTimeLimitSeconds = 7 * 24 * 60 * 60;
constexpr bool runAsTheGame = true;
constexpr std::string_view gameStage = "game";

LauncherError gameEnded(const std::string& how, int status) {
    const std::string text = "Vesperine " + how + " " + std::to_string(status) + ".";
    return LauncherError(text, status, text);
}

}  // namespace

std::string ArmStandaloneLauncher::sessionFieldsNow() const {
    return sessionFields({.version = build::version,
                          .profile = build::profile,
                          .origin = constants.updateOrigin,
                          .time = std::time(nullptr),
                          .pid = ::getpid()});
}

void ArmStandaloneLauncher::logForwardedLaunch() {
    // Written without the installation lock, which the running launcher holds: one append, and
    // no rotation, through the same checked open beneath the state folder as a launch's.
    try {
        const Location folder = locations.stateRoot();
        const FileRoot root(folder);
        LaunchLog log;
        log.open(folder / "launch.log");
        log.commandLog("reopen_forwarded " + sessionFieldsNow());
    } catch (const std::exception& error) {
        std::cerr << "velmora-launcher: handed over to the launcher already running; the launch "
                     "log could not record it: "
                  << error.what() << std::endl;
    }
}

void ArmStandaloneLauncher::start() {
    status("Checking Mac compatibility and the game folder\u2026");
    checkHost(host_);
    const Location reference = locations.stateRoot();
    checkSetup(reference);
    checkEarlierApplication(desktop_.workspace, appID(), ::getpid());
    locations.storeResolvedState(reference);
    // Everything below is looked at through the folder checked above, never through a link
    // swapped in on the way afterwards.
    const FileRoot root(state());

    // Held until start() ends, whichever way it ends.
    InstallationLock lock(state() / "setup.lock");
    require(locations.stateRoot() == reference, "The game disk changed during initialization.");

    output.open(state() / "launch.log", LaunchLog::rotationSize);
    commandLog("session " + sessionFieldsNow());

    checkMarker(state(), oldMarker());
    checkFolders(locations);
    checkManifest(game(), stockManifest());
    checkFontMapping(prefix());
    checkWineExecutable(runtime());
    checkGameLocale(host_);
    status("Verifying the installed Wine compatibility runtime\u2026");
    checkRuntimeSignature(runner, constants, runtime());
    status("Checking game integrity and signed updates\u2026");

    std::optional<std::int64_t> fallback;
    const std::int64_t version = update_(UpdateRequest{
        .keyHex = updateKey(),
        .game = game(),
        .state = state(),
        .cancelled = [this] { return runner.isCancelled(); },
        .baseline = pins(),
        .status = [this](const std::string& text) { status(text); },
        .log = [this](const std::string& text) { commandLog(text); },
        .onFallback = [&fallback](std::int64_t reported) { fallback = reported; },
        .downloads = downloadObserver(),
    });
    const std::optional<std::string> note = updateNote(fallback);
    commandLog("production_update_ready version=" + std::to_string(version));

    runner.check();
    require(locations.stateRoot() == reference, "The game disk changed before launch.");
    status(
        startupText("Starting Vesperine\u2026\nKeep this window open. The game can take a few "
                    "minutes to appear.",
                    note));
    post([this, note] { watchForGameWindow(note); });

    const int result =
        runner.run(runtime() / "bin/wine", {"C:\\Velmora\\engine.exe", "/load", "english"}, game(),
                   gameTimeLimitSeconds, runAsTheGame, gameStage);
    // The termination handler's SIGTERM can end the game before the runner sees the
    // cancellation; the launch was cancelled all the same.
    runner.check();
    if (runner.gameEndedBySignal()) throw gameEnded("ended with signal", result);
    if (result != 0) throw gameEnded("exited with code", result);
    post([] { QCoreApplication::quit(); });
}

}  // namespace velmora
