#!/usr/bin/env bash
# The update server cannot be reached: the verified original files are used, and the fallback
# note reaches the log under the starting text.
. "$(dirname "$0")/lib.sh"
make_installation
"$repo/sandbox/serve" --stop
launch --timeout 120
expect_status 0
expect_line "launcher_r2 production_update_previous_coherent version=0"
expect_line "launcher_r2 production_update_ready version=0"
expect_line "Update unavailable. Using verified original V41 files."
expect_line_matching "^launcher_r2 game_window_visible pid=[0-9]+$"
diff -r "$(sandbox_info release)" "$game" >/dev/null || fail "the game folder changed"
