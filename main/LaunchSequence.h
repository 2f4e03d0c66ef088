#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "files/Folder.h"
#include "install/InstallationConstants.h"
#include "install/InstallationLocations.h"
#include "main/DownloadProgressCounter.h"
#include "main/UpdateQuestion.h"
#include "main/UpdateStage.h"
#include "platform/HostFacts.h"
#include "platform/Mounts.h"
#include "platform/Workspace.h"
#include "wine/LaunchLog.h"
#include "wine/StagedRunner.h"

namespace velmora {

class InstallationLock;

// The text shown while the game starts: `text`, and the update note on a line of its own when
// there is one.
std::string startupText(const std::string& text, const std::optional<std::string>& updateNote);

// The launch of one process: the checks, the installation lock, the launch log, the update stage
// and the game, run by start() on the background thread. It holds the installation's constants
// and locations, the runner of its children and the launch log, and tells its observer what the
// window shows.
class LaunchSequence {
  public:
    // What the launch tells the launcher's window. Called on the background thread; each call
    // returns at once.
    class Observer {
      public:
        virtual void statusChanged(const std::string& text) = 0;
        // The download bar at `steps` of DownloadProgressCounter::barSteps, or busy without.
        virtual void downloadProgress(std::optional<int> steps, const std::string& text) = 0;
        virtual void downloadsEnded() = 0;
        // The update could not be installed: the player reads `question` and chooses, through
        // answerUpdate, between the update stage again and the verified installed `version`.
        virtual void updateQuestion(const std::string& question, std::int64_t version) = 0;
        // The update stage fell back by itself: the note is for the desktop too, where it stays
        // in sight once the game's window covers the launcher's.
        virtual void updateFellBack(const std::string& note) = 0;
        // The game is about to start: its window is to be watched for.
        virtual void gameStarting(const std::optional<std::string>& updateNote) = 0;
        // The game ended with status 0: the application quits.
        virtual void gameEndedNormally() = 0;

      protected:
        ~Observer() = default;
    };

    struct Dependencies {
        InstallationConstants constants;
        // The user's home folder, which holds the canonical state folder.
        Location home;
        HostFacts& host;
        Mounts& mounts;
        Workspace& workspace;
        UpdateStage update;
        // Tests put the approved external folder into a temporary folder.
        ApprovedExternalFolder approved = {};
    };

    LaunchSequence(Dependencies dependencies, Observer& observer);

    // How a launch begins: as usual, or with the repair of the game files that the player asked
    // for in the failure report, before the update stage.
    enum class Launch { asUsual, repairingFirst };

    // The launch; background thread only. Blocks until the game has ended. A launch that the
    // installed files stopped where a repair may help fails with a RepairableFailure, and so does
    // a repair that the player asked for and that stopped. The state folder the report reads is
    // held anew by each launch, which the main thread does not read while one runs.
    void start(Launch launch = Launch::asUsual);
    // A repair alone, as a support script asks for it: the checks that the installation is the
    // supported one, the installation lock, the launch log and the repair, without the game or
    // what only running it needs; answers the version it verified. Fails with the repair's own
    // error.
    std::int64_t repair();
    // Any thread: appends the text to the launch log when it is open, then tells the observer.
    void status(const std::string& text);
    // Any thread: appends a launcher line, "launcher_r2 " + text, to the launch log.
    void commandLog(const std::string& text) const { log_.commandLog(text); }
    // A launch handed over to the launcher already running for the installation says so in the
    // installation's launch log, before its process ends; a failure to say so goes to standard
    // error. Main thread, before the launch would start.
    void logForwardedLaunch();

    // The player's answer to updateQuestion. Any thread.
    void answerUpdate(UpdateChoice choice) { updateQuestion_.answer(choice); }
    // The player plays now, during the update's downloads: the update stage stops them as it
    // stops for a cancellation, keeping what arrived, and the launch goes on with the verified
    // installed release, asking nothing. Any thread.
    void playNow();

    // The name this launcher's installation has on the desktop: the application's identifier and
    // a digest of the canonical state folder.
    std::string instanceName() const;
    // The launch log's path when a regular file is there now; never fails.
    std::optional<Location> launchLogURL() const;

    const InstallationConstants& constants() const { return constants_; }
    const InstallationLocations& locations() const { return locations_; }
    StagedRunner& runner() { return runner_; }
    const LaunchLog& log() const { return log_; }
    // Tests open the log without a launch.
    LaunchLog& log() { return log_; }
    // Tests drive the download bar's clock.
    void setDownloadClock(std::function<double()> clock) { downloads_.setClock(std::move(clock)); }

  private:
    // This launcher's fields of the session line, at the present time.
    std::string sessionFieldsNow() const;
    // Checks the machine and the folder and stores the state folder resolved for this launch;
    // answers it, the reference of the later comparisons.
    Location checkMachineAndStateFolder();
    // Marker, folders, manifest and font mapping, looked at through the held state folder; then
    // Wine, locale and the runtime's signature.
    void checkInstallation(const Folder& state);
    // Holds the state folder resolved as `reference` for the rest of the launch.
    const Folder& holdStateFolder(const Location& reference);
    // Opens the launch log, once per process, and records the player's request for a repair.
    void openLog(const Folder& state, bool repairRequested);
    // What one run of the update stage answered.
    struct UpdateOutcome {
        std::int64_t version = 0;
        std::optional<std::int64_t> fallback;
        std::optional<UpdateUnavailable> unavailable;
    };
    // Runs the update stage for `work` until the player has an outcome to play: again, as an
    // update, for each Retry. Answers the note that a fallback leaves under the starting text.
    std::optional<std::string> runUpdateStage(UpdateWork work);
    UpdateOutcome runUpdateOnce(UpdateWork work);
    // Whether the player decides what follows the outcome: an update that could not be installed
    // for any reason but an unreachable server or a stop.
    bool leftToThePlayer(const UpdateOutcome& outcome) const;
    // Asks the player, and waits; quitting meanwhile ends the launch as a cancellation.
    UpdateChoice askThePlayer(const UpdateOutcome& outcome);
    // Runs the game, which shares `lock`, until it ends; fails as its end says.
    void runGame(InstallationLock& lock);

    // Constant from construction; read on both threads.
    const InstallationConstants constants_;
    // resolvedState is written once by start() and read by the main thread's handlers: guarded by
    // the locations' own lock.
    InstallationLocations locations_;
    // Opened once by start() before the main thread writes to it; then appended to from both
    // threads, one write per line, through its atomic descriptor.
    LaunchLog log_;
    // Held by start() from the check of the resolved folder on, written once; the failure report
    // reads it on the main thread only after the sequence has posted the failure there.
    std::optional<Folder> stateFolder_;
    // Its child, game process and cancellation are guarded by its process lock.
    StagedRunner runner_;
    HostFacts& host_;
    Workspace& workspace_;
    const UpdateStage update_;
    Observer& observer_;
    // Background thread only.
    DownloadProgressCounter downloads_;
    // The text of the failure whose report last offered a repair; background thread only.
    std::optional<std::string> offeredRepair_;
    // Answered on the main thread and awaited on the background thread, under its own lock.
    UpdateQuestion updateQuestion_;
    // Set once, by the player's Play Now; read by the update stage's cancellation query.
    std::atomic<bool> playingNow_{false};
};

}  // namespace velmora
