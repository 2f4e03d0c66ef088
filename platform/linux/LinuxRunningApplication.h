#pragma once

#include <memory>

#include "platform/Workspace.h"
#include "platform/linux/ProcessStatus.h"
#include "platform/x11/X11Windows.h"

namespace velmora {

// A process as an application: its facts from /proc, its windows through X11.
class LinuxRunningApplication : public RunningApplication {
  public:
    // `started` is the process's status when it was looked up; a later process with the same
    // pid is not this application.
    LinuxRunningApplication(pid_t pid, ProcessStatus started, std::shared_ptr<X11Windows> windows);

    pid_t processIdentifier() const override { return pid_; }
    bool isTerminated() const override;
    std::optional<std::filesystem::path> executable() const override;
    void hide() override;
    void unhide() override;
    void activateAllWindows() override;
    int closeWindows() override;

  private:
    pid_t pid_;
    unsigned long long startTime_;
    std::shared_ptr<X11Windows> windows_;
};

}  // namespace velmora
