#pragma once

#include <windows.h>

// How a scenario wants the game to behave, from SANDBOX_GAME_EXIT ("N" or "signal:N", default 0),
// SANDBOX_GAME_SECONDS (default 5), SANDBOX_GAME_WINDOW ("WxH" or "none", default 1024x768) and
// SANDBOX_GAME_ON_CLOSE, what a request to close the window does: "exit" (the default: it
// closes), "exit-after:N" (it closes N seconds later, as a game that saves first) or "ignore".
struct Scenario {
    int exitStatus;
    int signal;  // 0 for none
    int seconds;
    BOOL window;
    int width;
    int height;
    int closeSeconds;  // -1: a close request is ignored
};

// FALSE when a variable is malformed; `problem` then names it and its value.
BOOL readScenario(struct Scenario* scenario, char* problem, size_t problemSize);
