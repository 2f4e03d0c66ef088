/*
 * Identifies an application by pid plus start time, so a later process that reuses the pid counts
 * as terminated. The window calls check this first, then pass the pid to the shared X11Windows;
 * once the process has ended they do nothing, or answer 0.
 */
#include "platform/linux/LinuxRunningApplication.h"

#include <string>
#include <system_error>

namespace velmora {

LinuxRunningApplication::LinuxRunningApplication(pid_t pid, ProcessStatus started,
                                                 std::shared_ptr<X11Windows> windows)
    : pid_(pid), startTime_(started.startTime), windows_(std::move(windows)) {}

bool LinuxRunningApplication::isTerminated() const {
    std::optional<ProcessStatus> status = processStatus(pid_);
    return !status || status->ended() || status->startTime != startTime_;
}

std::optional<std::filesystem::path> LinuxRunningApplication::executable() const {
    std::error_code error;
    // Read before the isTerminated() check: if the pid changed hands before this read, the start
    // time no longer matches and the other process's path is dropped.
    std::filesystem::path path =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error);
    // A zombie, a kernel thread or another user's process answers no executable.
    if (error || path.empty() || isTerminated()) return std::nullopt;
    return path;
}

void LinuxRunningApplication::hide() {
    if (!isTerminated()) windows_->hide(pid_);
}

void LinuxRunningApplication::unhide() {
    if (!isTerminated()) windows_->unhide(pid_);
}

void LinuxRunningApplication::activateAllWindows() {
    if (!isTerminated()) windows_->activateAll(pid_);
}

int LinuxRunningApplication::closeWindows() {
    return isTerminated() ? 0 : windows_->requestClose(pid_);
}

}  // namespace velmora
