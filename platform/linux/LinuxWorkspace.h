#pragma once

#include <memory>

#include "platform/Workspace.h"
#include "platform/linux/SessionBus.h"
#include "platform/x11/X11Windows.h"

namespace velmora {

// The desktop services on Linux: processes from /proc, windows over X11, the session bus for
// application identifiers and the file manager, and Qt's URL opening. reveal and openURL need a
// QGuiApplication.
class LinuxWorkspace : public Workspace {
  public:
    // `fileOpener` opens a file in the default viewer of its kind, as xdg-open does.
    LinuxWorkspace(std::shared_ptr<X11Display> display,
                   std::optional<std::string> sessionBusAddress,
                   std::string fileOpener = "xdg-open");

    // The application owning the well-known session-bus name `bundleIdentifier`; none without a
    // bus.
    std::vector<std::shared_ptr<RunningApplication>> runningApplications(
        const std::string& bundleIdentifier) override;
    // Any live process is an application here; nothing for a missing or ended one.
    std::shared_ptr<RunningApplication> application(pid_t pid) override;
    // The file manager's ShowItems over the session bus, else the file opener on the file itself:
    // shown when it ends with status 0, or still runs after a moment, as an opener that runs the
    // viewer in its foreground does. Returns at once; the answers, and the fallback, come through
    // the calling thread's event loop.
    void reveal(const std::filesystem::path& file,
                std::function<void(bool shown)> answered) override;
    bool openURL(const std::string& url) override;
    void yieldActivation(RunningApplication& to) override;

  private:
    std::shared_ptr<X11Windows> windows_;
    SessionBus bus_;
    std::string fileOpener_;
};

}  // namespace velmora
