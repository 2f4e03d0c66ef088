// The launch sequence: checks, the installation lock, the launch log, the update stage and the
// game, all on the background thread.
#include "main/LaunchSequence.h"

#include <unistd.h>

#include <ctime>
#include <iostream>

#include "files/Folder.h"
#include "files/SafeFiles.h"
#include "install/InstallationChecks.h"
#include "install/InstallationLock.h"
#include "main/ApplicationIdentity.h"
#include "main/RepairableFailure.h"
#include "platform/Require.h"
#include "updater/Hex.h"
#include "velmora/Build.h"
#include "wine/WineEnvironment.h"

namespace velmora {

namespace {

// The game: Wine runs the engine with its command line, in the game folder. It may run for seven
// days before it counts as hung, and its process is the one whose windows the watch looks for.
const std::vector<std::string> gameArguments{"C:\\Velmora\\engine.exe", "/load", "english"};
constexpr double gameTimeLimit = 7 * 24 * 60 * 60;
constexpr bool gameShowsWindows = true;
constexpr std::string_view gameStage = "game";

// The heading of the question when the update could not be installed, above its reason.
const std::string updateUnavailable = "Update unavailable.";

std::optional<std::string> updateNote(const std::optional<std::int64_t>& fallback) {
    if (!fallback) return std::nullopt;
    if (*fallback == 0) return "Update unavailable. Using verified original V41 files.";
    return "Update unavailable. Using verified installed update v" + std::to_string(*fallback) +
           ".";
}

LauncherError gameEndError(const std::string& how, int status) {
    const std::string text = "Vesperine " + how + " " + std::to_string(status) + ".";
    return LauncherError(text, status, text);
}

}  // namespace

std::string startupText(const std::string& text, const std::optional<std::string>& updateNote) {
    return updateNote ? text + "\n" + *updateNote : text;
}

LaunchSequence::LaunchSequence(Dependencies dependencies, Observer& observer)
    : constants_(std::move(dependencies.constants)),
      locations_(std::move(dependencies.home), dependencies.mounts,
                 std::move(dependencies.approved)),
      // Every child gets the Wine environment of the folders as they stand at its start.
      runner_(log_, [this] { return environment(locations_.prefix(), locations_.runtime()); }),
      host_(dependencies.host),
      workspace_(dependencies.workspace),
      update_(std::move(dependencies.update)),
      observer_(observer),
      downloads_([this](std::optional<int> steps,
                        const std::string& text) { observer_.downloadProgress(steps, text); },
                 [this] { observer_.downloadsEnded(); }) {}

void LaunchSequence::status(const std::string& text) {
    log_.appendLine(text);
    observer_.statusChanged(text);
}

std::string LaunchSequence::sessionFieldsNow() const {
    return sessionFields({.version = build::version,
                          .profile = build::profile,
                          .origin = constants_.updateOrigin,
                          .time = std::time(nullptr),
                          .pid = ::getpid()});
}

std::string LaunchSequence::instanceName() const {
    const std::string digest = sha(toBytes(locations_.canonicalState().string()));
    // A bus name's element may not start with a digit.
    return std::string(applicationIdentifier) + ".i" + digest.substr(0, 16);
}

void LaunchSequence::logForwardedLaunch() {
    // Written without the installation lock, which the running launcher holds: one append, and
    // no rotation, through the same checked open beneath the state folder as a launch's.
    try {
        const Folder state = Folder::open(locations_.stateRoot());
        LaunchLog log;
        log.open(state, LaunchLog::fileName);
        log.commandLog("reopen_forwarded " + sessionFieldsNow());
    } catch (const std::exception& error) {
        std::cerr << "velmora-launcher: handed over to the launcher already running; the launch "
                     "log could not record it: "
                  << error.what() << std::endl;
    }
}

std::optional<Location> LaunchSequence::launchLogURL() const {
    const Location log = locations_.state() / LaunchLog::fileName;
    try {
        // Through the state folder the launch held, once it got that far: the report comes after
        // the launch sequence, and a link swapped in since must not decide what it shows.
        std::optional<FileStatus> status;
        if (stateFolder_) {
            if (const auto seen = inspectAt(*stateFolder_, LaunchLog::fileName)) {
                status = fileStatus(*seen);
            }
        } else {
            if (const auto seen = inspect(Place::atPath(log))) status = fileStatus(*seen);
        }
        if (status && status->isRegular()) return log;
    } catch (const Error&) {
    }
    return std::nullopt;
}

void LaunchSequence::start(Launch launch) {
    const Location reference = checkMachineAndStateFolder();
    const Folder& held = holdStateFolder(reference);
    // Held until start() ends, whichever way it ends.
    InstallationLock lock(held);
    require(locations_.stateRoot() == reference, "The game disk changed during initialization.");
    openLog(held, launch == Launch::repairingFirst);
    checkInstallation(held);
    const std::optional<std::string> note = runUpdateStage(
        launch == Launch::repairingFirst ? UpdateWork::repairFirst : UpdateWork::update);

    runner_.check();
    require(locations_.stateRoot() == reference, "The game disk changed before launch.");
    status(
        startupText("Starting Vesperine\u2026\nKeep this window open. The game can take a few "
                    "minutes to appear.",
                    note));
    observer_.gameStarting(note);
    runGame(lock);
    // Before the quit, which ends the process at once: Wine's own processes, which outlive the
    // game by seconds, share the lock and would keep it taken if it were only closed.
    lock.release();
    observer_.gameEndedNormally();
}

std::int64_t LaunchSequence::repair() {
    const Location reference = checkMachineAndStateFolder();
    const Folder& held = holdStateFolder(reference);
    InstallationLock lock(held);
    require(locations_.stateRoot() == reference, "The game disk changed during initialization.");
    openLog(held, true);
    // What makes it the supported installation; what only running the game needs is not looked at.
    checkMarker(held, constants_.oldMarker);
    checkFolders(held);
    checkManifest(held, constants_.stockManifest);
    return runUpdateOnce(UpdateWork::repairOnly).version;
}

const Folder& LaunchSequence::holdStateFolder(const Location& reference) {
    // Everything below is looked at through the folder checked above, never through a link
    // swapped in on the way afterwards; the failure report looks at the launch log through it. A
    // folder that changed since it was resolved cannot be held, and fails as the check after the
    // lock would.
    try {
        stateFolder_ = Folder::open(locations_.state());
    } catch (const Error&) {
        require(locations_.stateRoot() == reference,
                "The game disk changed during initialization.");
        throw;
    }
    return *stateFolder_;
}

void LaunchSequence::openLog(const Folder& state, bool repairRequested) {
    // Once per process: a launch that the player's repair starts again appends to the same log.
    if (!log_.isOpen()) {
        log_.open(state, LaunchLog::fileName, LaunchLog::rotationSize);
        commandLog("session " + sessionFieldsNow());
    }
    if (repairRequested) commandLog("repair_requested");
}

Location LaunchSequence::checkMachineAndStateFolder() {
    status("Checking Mac compatibility and the game folder\u2026");
    checkHost(host_);
    const Location reference = locations_.stateRoot();
    checkSetup(reference);
    checkEarlierApplication(workspace_, constants_.appID, ::getpid());
    locations_.storeResolvedState(reference);
    return reference;
}

void LaunchSequence::checkInstallation(const Folder& state) {
    checkMarker(state, constants_.oldMarker);
    checkFolders(state);
    checkManifest(state, constants_.stockManifest);
    checkFontMapping(state);
    checkWineExecutable(locations_.runtime());
    checkGameLocale(host_);
    status("Verifying the installed Wine compatibility runtime\u2026");
    checkRuntimeSignature(runner_, constants_, locations_.runtime());
}

std::optional<std::string> LaunchSequence::runUpdateStage(UpdateWork work) {
    UpdateOutcome outcome = runUpdateOnce(work);
    bool playerChose = false;
    while (!playerChose && leftToThePlayer(outcome)) {
        playerChose = askThePlayer(outcome) == UpdateChoice::play;
        // A repair asked for ran before the first attempt; a retry is the update alone.
        if (!playerChose) outcome = runUpdateOnce(UpdateWork::update);
    }
    commandLog("production_update_ready version=" + std::to_string(outcome.version));
    const std::optional<std::string> note = updateNote(outcome.fallback);
    // A player who chose to play without the update knows already.
    if (note && !playerChose && !playingNow_.load()) observer_.updateFellBack(*note);
    return note;
}

LaunchSequence::UpdateOutcome LaunchSequence::runUpdateOnce(UpdateWork work) {
    // A repair alone looks for no update.
    if (work != UpdateWork::repairOnly) status("Checking game integrity and signed updates\u2026");
    UpdateOutcome outcome;
    std::optional<std::string> damaged;
    bool repaired = false;
    try {
        outcome.version = update_(UpdateRequest{
            .keyHex = constants_.updateKey,
            .game = locations_.game(),
            .state = *stateFolder_,
            // The player's Play Now stops the downloads as the launch's cancellation would.
            .cancelled = [this] { return runner_.isCancelled() || playingNow_.load(); },
            .baseline = constants_.pins,
            .status = [this](const std::string& text) { status(text); },
            .log = [this](const std::string& text) { commandLog(text); },
            .onFallback = [&outcome](std::int64_t reported) { outcome.fallback = reported; },
            .downloads = downloads_.observer(),
            .checks = downloads_.checks(),
            .onUnavailable =
                [&outcome](const UpdateUnavailable& why) { outcome.unavailable = why; },
            .work = work,
            .onDamage = [&damaged](const std::string& path) { damaged = path; },
            .onRepaired = [&repaired] { repaired = true; },
        });
    } catch (const Error& failure) {
        // A repair the report offered that stopped is offered again, beside what it was for.
        if (work == UpdateWork::repairFirst && !repaired && offeredRepair_) {
            throw RepairableFailure(*offeredRepair_,
                                    RepairableFailure::repairStopped(failure.text()));
        }
        if (!damaged || work == UpdateWork::repairOnly) throw;
        offeredRepair_ = failure.text();
        throw RepairableFailure(failure.text(), RepairableFailure::differingFile(*damaged));
    }
    return outcome;
}

bool LaunchSequence::leftToThePlayer(const UpdateOutcome& outcome) const {
    // A player offline wants to play at once; one who stopped the update has chosen already.
    return outcome.fallback && outcome.unavailable && !outcome.unavailable->unreachable &&
           outcome.unavailable->reason != FailureReason::cancelled && !playingNow_.load();
}

UpdateChoice LaunchSequence::askThePlayer(const UpdateOutcome& outcome) {
    const std::string& why = outcome.unavailable->explanation;
    updateQuestion_.ask();
    observer_.updateQuestion(why.empty() ? updateUnavailable : updateUnavailable + "\n" + why,
                             *outcome.fallback);
    const UpdateChoice choice = updateQuestion_.await([this] { runner_.check(); });
    commandLog(std::string("update_choice ") + (choice == UpdateChoice::retry ? "retry" : "play") +
               " version=" + std::to_string(*outcome.fallback));
    return choice;
}

void LaunchSequence::playNow() {
    if (playingNow_.exchange(true)) return;
    commandLog("update_play_now");
    status("Stopping the download and checking the installed game files\u2026");
}

void LaunchSequence::runGame(InstallationLock& lock) {
    int result = 0;
    try {
        // The game shares the lock, and so does what it starts: a launcher that dies leaves the
        // installation locked until they have ended.
        result = runner_.run(locations_.runtime() / "bin/wine", gameArguments, locations_.game(),
                             gameTimeLimit, gameShowsWindows, gameStage, lock.descriptor());
    } catch (const Error&) {
        // Past its time limit the game is only asked to end; until it has, it keeps the lock.
        if (runner_.childOutlivedRun()) lock.leaveToChild();
        throw;
    }
    // A game that closed on the termination's request can end before the runner sees the
    // cancellation; the launch was cancelled all the same.
    runner_.check();
    if (runner_.gameEndedBySignal()) throw gameEndError("ended with signal", result);
    if (result != 0) throw gameEndError("exited with code", result);
}

}  // namespace velmora
