#pragma once

#include <windows.h>

// Opens the game's one top-level window, titled like the real game's, with a client area of
// width x height, and handles its messages until `deadline` (GetTickCount64). A request to close
// it (WM_CLOSE) closes it `closeSeconds` later, or is ignored when that is -1. Answers FALSE as
// soon as the window closed, TRUE when the deadline came first; FALSE with *opened FALSE when
// no window could be made.
BOOL showWindowUntil(int width, int height, ULONGLONG deadline, int closeSeconds, BOOL* opened);
