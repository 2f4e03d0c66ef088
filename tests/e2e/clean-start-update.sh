#!/usr/bin/env bash
# A clean start: the published version 2 is downloaded, installed and verified, and the game runs
# and ends normally.
. "$(dirname "$0")/lib.sh"
make_installation
serve_update
launch --timeout 120
expect_status 0
expect_line "Downloading Velmora updates…"
expect_line "Applying verified Velmora updates…"
expect_line "launcher_r2 production_update_ready version=2"
expect_line_matching "^launcher_r2 game_window_visible pid=[0-9]+$"
expect_line "wine status=0 reason=exit"
expect_no_line "Update unavailable."
expect_update_installed
