#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/WindowList.h"
#include "platform/Workspace.h"

// How the launcher recognises the game's application and its first real window, and how it
// hands activation over to the game.
namespace velmora::OwnedGameWindowBridge {

// The seconds between two looks at the window list, and how long the game may take to show a
// window before the user is told that the start is slow.
inline constexpr double pollInterval = 0.35;
inline constexpr double slowStartThreshold = 90.0;

// The running application of `process` when its executable, links resolved, is the runtime's
// bin/wine; nothing otherwise.
std::shared_ptr<RunningApplication> application(Workspace& workspace, std::optional<pid_t> process,
                                                const std::filesystem::path& runtime);

// Whether a window is a real window of the game's process: ordinary layer, at least 240 × 150.
bool qualifies(const WindowInfo& window, pid_t game);

// Unhides the application, sends it the reopen request, yields activation to it and activates
// all its windows; fails with the platform's error when the request cannot be sent.
void show(RunningApplication& application, Workspace& workspace, AppEvents& events);

}  // namespace velmora::OwnedGameWindowBridge
