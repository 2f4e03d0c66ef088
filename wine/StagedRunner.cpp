/*
 * Starts a child process, watches it by polling and turns its end into an exit status or an
 * exception. The thread inside run() spawns the child, then polls and sleeps in a loop, while
 * another thread may call cancel(), requestStop() or withdrawStop(). The two meet in the fields
 * behind processLock_: the stopping calls set flags there and the next poll acts on them.
 * Cancellation is final, so later runs fail before they start anything.
 */
#include "wine/StagedRunner.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>

#include "platform/posix/Spawn.h"
#include "platform/posix/Uptime.h"
#include "wine/ChildReaper.h"

namespace velmora {

namespace {

// An end, a passed deadline or a due stop step is noticed up to about one interval late.
constexpr auto pollInterval = std::chrono::milliseconds(100);

std::string reasonOf(const Termination& termination) {
    return termination.bySignal ? "signal" : "exit";
}

// posix_spawn reports a working folder it cannot enter with the same error as a missing program.
std::optional<PlatformError> folderError(const std::optional<Location>& cwd,
                                         const Location& executable) {
    if (!cwd) return std::nullopt;
    struct stat status {};
    int problem = 0;
    if (::stat(cwd->c_str(), &status) != 0) {
        // Copied at once, since building the message below could change errno.
        problem = errno;
    } else if (!S_ISDIR(status.st_mode)) {
        problem = ENOTDIR;
    } else if (::access(cwd->c_str(), X_OK) != 0) {
        problem = errno;
    }
    if (problem == 0) return std::nullopt;
    return PlatformError("The working folder \u201c" + cwd->string() + "\u201d of \u201c" +
                         executable.filename().string() + "\u201d couldn\u2019t be entered. (" +
                         std::strerror(problem) + ")");
}

}  // namespace

LauncherError cancellationError() {
    return LauncherError("Preparation cancelled", 1, std::nullopt);
}

LauncherError timeoutError(std::string_view stage) {
    std::string text = "Preparation timed out during " + std::string(stage) + ". See launch.log.";
    return LauncherError(text, 2, text);
}

// The log is held by reference, so it must outlive the runner.
StagedRunner::StagedRunner(const LaunchLog& log, EnvironmentSource environment)
    : log_(log), environment_(std::move(environment)) {}

void StagedRunner::check() const {
    if (isCancelled()) throw cancellationError();
}

bool StagedRunner::isCancelled() const {
    std::lock_guard lock(processLock_);
    return cancelled_;
}

bool StagedRunner::cancel(bool closing) {
    std::lock_guard lock(processLock_);
    const double now = uptimeSeconds();
    // A request made earlier keeps its start time, so the logged after_s covers the whole stop.
    if (!stopBegan_) stopBegan_ = now;
    cancelled_ = true;
    stop_.begin(now, closing);
    // Without closing, the termination is due at this same now, so SIGTERM goes out within this
    // call. With the default delays, a closing cancel at 100 s plans SIGTERM for 110 s, sent by a
    // later poll; a plain cancel at 103 s brings it forward to 103 s, with the kill due at 108 s.
    takeStopStep(now);
    return child_.has_value();
}

bool StagedRunner::requestStop() {
    std::lock_guard lock(processLock_);
    if (!child_) return false;
    if (!stopBegan_) stopBegan_ = uptimeSeconds();
    stopRequested_ = true;
    return true;
}

bool StagedRunner::withdrawStop() {
    std::lock_guard lock(processLock_);
    // A cancellation cannot be taken back, so its flags and start time stay as they are.
    if (cancelled_) return false;
    stopRequested_ = false;
    stopBegan_.reset();
    return true;
}

void StagedRunner::setStopDelays(StopDelays delays) {
    std::lock_guard lock(processLock_);
    // A termination already planned keeps its time; the terminate delay is read when SIGTERM falls
    // due.
    stop_.setDelays(delays);
}

void StagedRunner::takeStopStep(double now) {
    // The child is collected only under the lock, so its pid cannot have been reused here.
    if (!child_) return;
    // Asking uses the step up, so this comes after the check for a child: a step taken with none
    // running would be lost.
    const StopSchedule::Step step = stop_.due(now);
    if (step == StopSchedule::Step::none) return;
    const bool kill = step == StopSchedule::Step::kill;
    ::kill(*child_, kill ? SIGKILL : SIGTERM);
    commandLog("stop_requested stage=" + childStage_ + " pid=" + std::to_string(*child_) +
               " how=" + (kill ? "kill" : "terminate"));
}

std::optional<pid_t> StagedRunner::gameProcess() const {
    std::lock_guard lock(processLock_);
    return gameProcess_;
}

std::optional<pid_t> StagedRunner::child() const {
    std::lock_guard lock(processLock_);
    return child_;
}

// The caller holds processLock_. An empty field never equals a pid, so calling this for a child
// that isn't recorded changes nothing.
void StagedRunner::forget(pid_t pid) {
    if (gameProcess_ == pid) gameProcess_.reset();
    if (child_ == pid) child_.reset();
}

int StagedRunner::run(const Location& executable, const std::vector<std::string>& arguments,
                      const std::optional<Location>& cwd, double limit, bool gameWindow,
                      std::string_view stage, int shared) {
    // The limit is cast to a 64-bit integer for the log below, which is undefined for NaN,
    // infinity or 2^63 and above.
    if (!std::isfinite(limit) || std::fabs(limit) >= 0x1p63) {
        throw std::invalid_argument("A run's time limit must be finite and within 64 bits.");
    }
    check();
    childOutlivedRun_.store(false);
    const double begin = uptimeSeconds();
    const std::string name = executable.filename().string();
    const std::string stageText(stage);
    commandLog("begin stage=" + stageText + " executable=" + name +
               " limit_s=" + std::to_string(static_cast<std::int64_t>(limit)));

    // environment_() is evaluated before startChild takes the lock, so a slow source doesn't hold
    // up a cancel.
    const pid_t pid =
        startChild({executable, arguments, environment_(), cwd, log_.descriptor(), shared},
                   stageText, gameWindow);
    // The limit counts from after the spawn, while the logged elapsed time counts from before it
    // and can slightly exceed the limit.
    const double deadline = uptimeSeconds() + limit;
    const Termination ended = waitForEnd(pid, stageText, begin, deadline);

    // A time-out or cancellation throws past this line and leaves the earlier value in place.
    if (gameWindow) gameEndedBySignal_.store(ended.bySignal);
    const std::string outcome =
        "status=" + std::to_string(ended.status) + " reason=" + reasonOf(ended);
    commandLog("end stage=" + stageText + " pid=" + std::to_string(pid) +
               " elapsed_s=" + logSeconds(uptimeSeconds() - begin) + " " + outcome);
    log_.appendLine(name + " " + outcome);
    return ended.status;
}

pid_t StagedRunner::startChild(const SpawnRequest& request, const std::string& stage,
                               bool gameWindow) {
    // Held across the spawn until child_ is set: a concurrent cancel either comes first and is
    // seen below, or comes later and finds the child to signal.
    std::unique_lock lock(processLock_);
    // A cancellation that came after the first check must not find a child it cannot stop.
    if (cancelled_) throw cancellationError();
    pid_t pid = 0;
    try {
        pid = spawn(request);
    } catch (const Error&) {
        // Logging and probing the folder touch the file system, so they run without the lock.
        lock.unlock();
        commandLog("launch_failed stage=" + stage);
        if (auto folder = folderError(request.workingFolder, request.executable)) throw *folder;
        throw;
    }
    child_ = pid;
    childStage_ = stage;
    commandLog("started stage=" + stage + " pid=" + std::to_string(pid));
    if (gameWindow) gameProcess_ = pid;
    return pid;
}

Termination StagedRunner::waitForEnd(pid_t pid, const std::string& stage, double begin,
                                     double deadline) {
    for (;;) {
        // Polling comes before the deadline test, so a child that ended just in time, or even late
        // but before this look, still yields its status.
        const Poll poll = pollChild(pid, stage);
        if (poll.ended) return *poll.ended;
        const double now = uptimeSeconds();
        // A child being stopped, or waiting for the player's choice, ends as the stop says.
        if (!poll.stopping && now > deadline) abandonPastLimit(pid, stage, now - begin);
        std::this_thread::sleep_for(pollInterval);
    }
}

StagedRunner::Poll StagedRunner::pollChild(pid_t pid, const std::string& stage) {
    std::lock_guard lock(processLock_);
    const Poll poll{.ended = collect(pid), .stopping = cancelled_ || stopRequested_};
    if (!poll.stopping) return poll;
    if (!poll.ended) {
        // A cancelled child is stopped step by step and still collected here; one whose stop
        // was only requested is left alone.
        if (cancelled_) takeStopStep(uptimeSeconds());
        return poll;
    }
    // Cancellation wins over an end the stop itself may have caused; an end that came while
    // the player was asked is the stop's too, and the launch ends with it.
    cancelled_ = true;
    commandLog("stopped stage=" + stage + " pid=" + std::to_string(pid) +
               " after_s=" + logSeconds(uptimeSeconds() - stopBegan_.value_or(0)) + " status=" +
               std::to_string(poll.ended->status) + " reason=" + reasonOf(*poll.ended));
    throw cancellationError();
}

std::optional<Termination> StagedRunner::collect(pid_t pid) {
    // Collected and forgotten in one step, so no signal ever reaches a reused pid.
    try {
        std::optional<Termination> ended = reapIfEnded(pid);
        if (ended) forget(pid);
        return ended;
    } catch (const Error&) {
        // The pid is dropped on failure too, so a later cancel won't signal a process whose state
        // is unknown.
        forget(pid);
        throw;
    }
}

void StagedRunner::abandonPastLimit(pid_t pid, const std::string& stage, double elapsed) {
    commandLog("timeout stage=" + stage + " pid=" + std::to_string(pid) +
               " elapsed_s=" + logSeconds(elapsed));
    // The signal must precede reapWhenEnded: once the child can be collected elsewhere, its pid
    // may be reused. Forgetting it under the lock keeps a later cancel from signalling it.
    std::lock_guard lock(processLock_);
    ::kill(pid, SIGTERM);
    forget(pid);
    childOutlivedRun_.store(true);
    reapWhenEnded(pid);
    throw timeoutError(stage);
}

}  // namespace velmora
