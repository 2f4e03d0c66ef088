#pragma once

#include <windows.h>

// Opens the game's one top-level window, titled like the real game's, with a client area of
// width x height, and handles its messages until `deadline` (GetTickCount64). Answers FALSE as
// soon as the user closes the window, TRUE when the deadline came first; FALSE with *opened
// FALSE when no window could be made.
BOOL showWindowUntil(int width, int height, ULONGLONG deadline, BOOL* opened);
