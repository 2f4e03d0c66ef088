#!/usr/bin/env bash
# game-exit.sh EXIT EXPECTED-SUMMARY EXPECTED-MESSAGE: the game ends badly (SANDBOX_GAME_EXIT);
# the launcher logs its end and shows the failure report with the exit or signal text.
. "$(dirname "$0")/lib.sh"
make_installation
SANDBOX_GAME_EXIT="$1" SANDBOX_GAME_SECONDS=6 launch --timeout 30
expect_status 124
expect_line_matching "^launcher_r2 game_window_visible pid=[0-9]+$"
expect_line "$2"
expect_line "launcher_r2 launcher failed: $3"
