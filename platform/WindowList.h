#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace velmora {

// One on-screen window: its owner, its layer (0 for ordinary windows) and its size in points.
struct WindowInfo {
    pid_t owner = 0;
    int layer = 0;
    double width = 0;
    double height = 0;
};

// The window server's list of on-screen windows, desktop elements excluded.
class WindowList {
  public:
    virtual ~WindowList() = default;
    // Nothing when the window server cannot be asked.
    virtual std::optional<std::vector<WindowInfo>> onScreen() = 0;
};

}  // namespace velmora
