#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/posix/Spawn.h"
#include "wine/LaunchLog.h"
#include "wine/StopSchedule.h"
#include "wine/WineEnvironment.h"

namespace velmora {

// Starts each external program as a named stage under a time limit, with the Wine environment
// and its output in the launch log, and owns the cancellation state shared with the main thread.
class StagedRunner {
  public:
    using EnvironmentSource = std::function<EnvironmentMap()>;

    static constexpr double defaultLimit = 300;

    // `environment` is asked afresh for every run.
    StagedRunner(const LaunchLog& log, EnvironmentSource environment);

    // Runs the program to its end and answers its exit code, or its signal number when a signal
    // ended it. `shared`, when not -1, is given to the child as its descriptor 3, open across
    // exec. Fails with the start error (worded for the working folder when that is what cannot
    // be entered), the time-out error (the child is sent SIGTERM and collected in the background
    // once it ends) or the cancellation error, once the child, stopped as the cancellation's
    // schedule says, has ended and been collected. Blocks; never on the main thread.
    int run(const Location& executable, const std::vector<std::string>& arguments,
            const std::optional<Location>& cwd, double limit, bool gameWindow,
            std::string_view stage, int shared = -1);

    // Appends a launcher line to the launch log.
    void commandLog(std::string_view text) const { log_.commandLog(text); }
    // Fails with the cancellation error once the launch is cancelled.
    void check() const;
    // The cancellation probe: whether the launch is cancelled.
    bool isCancelled() const;
    // The termination handler's part: cancels the launch for good and asks a running child to
    // terminate, without waiting for it.
    void terminate() { cancel(false); }
    // Cancels the launch for good and begins to stop a running child: one whose windows were
    // asked to close (`closing`) gets the close delay to end by itself, any other is asked to
    // terminate at once; the run then kills it if it outlives the terminate delay. Answers
    // whether a child runs. Never waits.
    bool cancel(bool closing);
    // The player asked the running child's windows to close and has not decided what follows:
    // nothing is done to the child, no delay runs, but an end that comes meanwhile is the stop's
    // and cancels the launch. Answers whether a child runs. Never waits.
    bool requestStop();
    // The player keeps the child: the request is withdrawn, unless the launch was cancelled
    // meanwhile; answers whether it was.
    bool withdrawStop();
    // Tests shorten the steps of a stop; the launcher uses the defaults.
    void setStopDelays(StopDelays delays);

    // The game's process while the game stage runs.
    std::optional<pid_t> gameProcess() const;
    // The process of the run in progress.
    std::optional<pid_t> child() const;
    // After the game stage: whether the game ended by a signal.
    bool gameEndedBySignal() const { return gameEndedBySignal_.load(); }
    // Whether the last run failed with its child still running: past its time limit the child
    // is only asked to terminate.
    bool childOutlivedRun() const { return childOutlivedRun_.load(); }

  private:
    // One look at the running child, under the lock: its end once it has ended, and whether
    // it is being stopped.
    struct Poll {
        std::optional<Termination> ended;
        bool stopping = false;
    };

    // Starts the child as the running one, unless the launch was cancelled meanwhile.
    pid_t startChild(const SpawnRequest& request, const std::string& stage, bool gameWindow);
    // Polls the child until it has ended; fails once it was stopped for a cancellation, or when
    // it outlives `deadline`.
    Termination waitForEnd(pid_t pid, const std::string& stage, double begin, double deadline);
    // Collects the child if it has ended, and takes the step of a cancellation's stop that is
    // due; fails with the cancellation error when a cancelled child has ended.
    Poll pollChild(pid_t pid, const std::string& stage);
    // The child's end once it has ended, and then the child is forgotten. Under the lock.
    std::optional<Termination> collect(pid_t pid);
    // Past its time limit the child is asked to terminate and collected in the background;
    // fails with the time-out error.
    [[noreturn]] void abandonPastLimit(pid_t pid, const std::string& stage, double elapsed);
    void forget(pid_t pid);
    // Sends the step of the stop that is due, if any, to the running child. Under the lock.
    void takeStopStep(double now);

    const LaunchLog& log_;
    EnvironmentSource environment_;
    // The launch's thread runs the children; the main thread cancels and looks at them. Everything
    // down to stopBegan_ is guarded by this lock, which nobody holds while waiting.
    mutable std::mutex processLock_;
    bool cancelled_ = false;
    bool stopRequested_ = false;
    std::optional<pid_t> child_;
    std::string childStage_;
    std::optional<pid_t> gameProcess_;
    StopSchedule stop_;
    // When the stop that is under way began: the request, or else the cancellation.
    std::optional<double> stopBegan_;
    // Written by the launch's thread, read by either: atomic.
    std::atomic<bool> gameEndedBySignal_{false};
    std::atomic<bool> childOutlivedRun_{false};
};

// The errors of a run.
LauncherError cancellationError();
LauncherError timeoutError(std::string_view stage);

}  // namespace velmora
