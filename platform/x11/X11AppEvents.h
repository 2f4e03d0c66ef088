#pragma once

#include <memory>

#include "platform/Workspace.h"
#include "platform/x11/X11Windows.h"

namespace velmora {

// The reopen request on X11: an EWMH activation request for the process's main window, which is
// what a task bar sends when its entry for a running application is clicked.
class X11AppEvents : public AppEvents {
  public:
    explicit X11AppEvents(std::shared_ptr<X11Display> display);
    void sendReopen(pid_t pid, double timeoutSeconds) override;

  private:
    X11Windows windows_;
};

}  // namespace velmora
