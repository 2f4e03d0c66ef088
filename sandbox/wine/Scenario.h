#pragma once

#include <optional>
#include <string>

namespace velmora::sandbox {

// How a scenario wants the stand-in game to behave, from SANDBOX_GAME_EXIT ("N" or "signal:N",
// default 0), SANDBOX_GAME_SECONDS (default 5) and SANDBOX_GAME_WINDOW ("WxH" or "none", default
// 1024x768).
struct Scenario {
    struct Size {
        int width = 1024;
        int height = 768;
    };
    int exitStatus = 0;
    std::optional<int> signal;
    int seconds = 5;
    std::optional<Size> window = Size{};

    // Fails with a message naming the variable when one is malformed.
    static Scenario fromEnvironment();
};

}  // namespace velmora::sandbox
