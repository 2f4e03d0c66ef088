#include "gamewindow/OwnedGameWindowBridge.h"

#include "files/LinkResolution.h"

namespace velmora::OwnedGameWindowBridge {

std::shared_ptr<RunningApplication> application(Workspace& workspace, std::optional<pid_t> process,
                                                const std::filesystem::path& runtime) {
    if (!process) return nullptr;
    auto found = workspace.application(*process);
    if (!found || found->isTerminated()) return nullptr;
    auto executable = found->executable();
    if (!executable) return nullptr;
    auto ownExecutable = resolveLinks(*executable);
    auto wine = resolveLinks(runtime / "bin/wine");
    if (!ownExecutable || !wine || *ownExecutable != *wine) return nullptr;
    return found;
}

bool qualifies(const WindowInfo& window, pid_t game) {
    // Comparisons with a NaN are false, so a NaN size never qualifies.
    return window.owner == game && window.layer == 0 && window.width >= 240 && window.height >= 150;
}

void show(RunningApplication& application, Workspace& workspace, AppEvents& events) {
    application.unhide();
    events.sendReopen(application.processIdentifier(), 1.0);
    workspace.yieldActivation(application);
    application.activateAllWindows();
}

}  // namespace velmora::OwnedGameWindowBridge
