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

constexpr auto pollInterval = std::chrono::milliseconds(100);

std::string reasonOf(const Termination& termination) {
    return termination.bySignal ? "signal" : "exit";
}

// posix_spawn reports a working folder it cannot enter with the same error as a missing program.
std::optional<PlatformError> folderError(const std::optional<Location>& cwd, const Location& executable) {
    if (!cwd) return std::nullopt;
    struct stat status {};
    int problem = 0;
    if (::stat(cwd->c_str(), &status) != 0) {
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

StagedRunner::StagedRunner(const LaunchLog& log, EnvironmentSource environment)
    : log_(log), environment_(std::move(environment)) {}

void StagedRunner::check() const {
    if (isCancelled()) throw cancellationError();
}

bool StagedRunner::isCancelled() const {
    std::lock_guard lock(processLock_);
    return cancelled_;
}

void StagedRunner::terminate() {
    std::lock_guard lock(processLock_);
    cancelled_ = true;
    // The child is collected only under this lock, so its pid cannot have been reused here.
    if (child_) ::kill(*child_, SIGTERM);
}

std::optional<pid_t> StagedRunner::gameProcess() const {
    std::lock_guard lock(processLock_);
    return gameProcess_;
}

std::optional<pid_t> StagedRunner::child() const {
    std::lock_guard lock(processLock_);
    return child_;
}

void StagedRunner::forget(pid_t pid) {
    if (gameProcess_ == pid) gameProcess_.reset();
    if (child_ == pid) child_.reset();
}

int StagedRunner::run(const Location& executable, const std::vector<std::string>& arguments,
                      const std::optional<Location>& cwd, double limit, bool gameWindow,
                      std::string_view stage) {
    if (!std::isfinite(limit) || std::fabs(limit) >= 0x1p63) {
        throw std::invalid_argument("A run's time limit must be finite and within 64 bits.");
    }
    check();
    const double begin = uptimeSeconds();
    const std::string name = executable.filename().string();
    const std::string stageText(stage);
    commandLog("begin stage=" + stageText + " executable=" + name +
               " limit_s=" + std::to_string(static_cast<std::int64_t>(limit)));

    SpawnRequest request{executable, arguments, environment_(), cwd, log_.descriptor()};
    pid_t pid = 0;
    {
        std::unique_lock lock(processLock_);
        // A cancellation that came after the first check must not find a child it cannot stop.
        if (cancelled_) throw cancellationError();
        try {
            pid = spawn(request);
        } catch (const Error&) {
            lock.unlock();
            commandLog("launch_failed stage=" + stageText);
            if (auto folder = folderError(cwd, executable)) throw *folder;
            throw;
        }
        child_ = pid;
        commandLog("started stage=" + stageText + " pid=" + std::to_string(pid));
        if (gameWindow) gameProcess_ = pid;
    }
    const double deadline = uptimeSeconds() + limit;
    const std::string pidText = std::to_string(pid);

    std::optional<Termination> ended;
    for (;;) {
        {
            std::lock_guard lock(processLock_);
            // Cancellation wins over an end the terminate request itself may have caused.
            if (cancelled_) {
                forget(pid);
                reapWhenEnded(pid);
                throw cancellationError();
            }
            // Collected and forgotten in one step, so terminate() never signals a reused pid.
            try {
                ended = reapIfEnded(pid);
            } catch (const Error&) {
                forget(pid);
                throw;
            }
            if (ended) {
                forget(pid);
                break;
            }
        }
        double now = uptimeSeconds();
        if (now > deadline) {
            commandLog("timeout stage=" + stageText + " pid=" + pidText +
                       " elapsed_s=" + logSeconds(now - begin));
            std::lock_guard lock(processLock_);
            ::kill(pid, SIGTERM);
            forget(pid);
            reapWhenEnded(pid);
            throw timeoutError(stage);
        }
        std::this_thread::sleep_for(pollInterval);
    }

    if (gameWindow) gameEndedBySignal_.store(ended->bySignal);
    const std::string outcome =
        "status=" + std::to_string(ended->status) + " reason=" + reasonOf(*ended);
    commandLog("end stage=" + stageText + " pid=" + pidText +
               " elapsed_s=" + logSeconds(uptimeSeconds() - begin) + " " + outcome);
    log_.appendLine(name + " " + outcome);
    return ended->status;
}

}  // namespace velmora
