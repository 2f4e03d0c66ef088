#!/usr/bin/env bash
# A game that shows no window: the slow-start notice comes once, at the threshold (shortened by
# the sandbox for the scenario), and the launcher carries on until the game ends normally.
. "$(dirname "$0")/lib.sh"
make_installation
# The launcher runs under a Turkish user's locale, which writes numbers with a decimal comma.
LANG=tr_TR.UTF-8 LC_ALL=tr_TR.UTF-8 SANDBOX_GAME_WINDOW=none SANDBOX_GAME_SECONDS=12 SANDBOX_SLOW_START_SECONDS=3.5 \
    launch --timeout 90
expect_status 0
[ "$(grep -cxF "launcher_r2 game_window_pending_after_90s" "$log")" -eq 1 ] || fail "expected one slow-start line"
expect_no_line "game_window_visible"
expect_line "Vesperine ended"
expect_line "wine status=0 reason=exit"
expect_line_matching "^launcher_r2 end stage=game pid=[0-9]+ elapsed_s=[0-9]+\.[0-9]{3} status=0 reason=exit$"
