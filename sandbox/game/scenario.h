#pragma once

#include <windows.h>

// How a scenario wants the game to behave, from SANDBOX_GAME_EXIT ("N" or "signal:N", default 0),
// SANDBOX_GAME_SECONDS (default 5) and SANDBOX_GAME_WINDOW ("WxH" or "none", default 1024x768).
struct Scenario {
    int exitStatus;
    int signal;  // 0 for none
    int seconds;
    BOOL window;
    int width;
    int height;
};

// FALSE when a variable is malformed; `problem` then names it and its value.
BOOL readScenario(struct Scenario* scenario, char* problem, size_t problemSize);
