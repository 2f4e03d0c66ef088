#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// A running application as the desktop sees it.
class RunningApplication {
  public:
    virtual ~RunningApplication() = default;
    virtual pid_t processIdentifier() const = 0;
    virtual bool isTerminated() const = 0;
    // The application's executable file, as the system reports it (links not resolved).
    virtual std::optional<std::filesystem::path> executable() const = 0;
    virtual void hide() = 0;
    virtual void unhide() = 0;
    // Brings every window of the application forward, taking activation from the caller.
    virtual void activateAllWindows() = 0;
    // Asks each of the application's windows to close, as its close button would, and answers
    // how many were asked; what happens then is the application's choice (it may save, ask the
    // user, or refuse).
    virtual int closeWindows() = 0;
};

// The desktop's application and file-viewer services.
class Workspace {
  public:
    virtual ~Workspace() = default;
    // Running applications registered under a bundle identifier.
    virtual std::vector<std::shared_ptr<RunningApplication>> runningApplications(
        const std::string& bundleIdentifier) = 0;
    // The running application of a process, or nothing when the process has none.
    virtual std::shared_ptr<RunningApplication> application(pid_t pid) = 0;
    // Shows a file, selected, in a file-viewer window, or else opens it in the default viewer of
    // its kind. Returns at once; `answered` is told later, on the calling thread's event loop,
    // whether anything showed it.
    virtual void reveal(const std::filesystem::path& file,
                        std::function<void(bool shown)> answered) = 0;
    // Hands a URL to the default browser; answers whether it was handed over.
    virtual bool openURL(const std::string& url) = 0;
    // Lets another application take activation from the launcher.
    virtual void yieldActivation(RunningApplication& to) = 0;
};

// The reopen-application request sent to another process.
class AppEvents {
  public:
    virtual ~AppEvents() = default;
    // Fails with a PlatformError when the request cannot be delivered within `timeoutSeconds`.
    virtual void sendReopen(pid_t pid, double timeoutSeconds) = 0;
};

}  // namespace velmora
