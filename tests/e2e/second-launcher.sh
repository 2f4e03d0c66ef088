#!/usr/bin/env bash
# A second launcher started while the game runs finds the installation locked: it stops before
# it opens the launch log, and the first launcher and its game carry on undisturbed.
. "$(dirname "$0")/lib.sh"
make_installation
export SANDBOX_GAME_SECONDS=25
"$repo/sandbox/launch" "$home" --timeout 120 >"$work/first.out" 2>"$work/first.err" &
first=$!
wait_for_line "game_window_visible" 60
lines_before="$(wc -l <"$log")"

SANDBOX_GAME_SECONDS=1 launch --timeout 10
expect_status 124
[ "$(wc -l <"$log")" -eq "$lines_before" ] || fail "the second launcher wrote to the launch log"
kill -0 "$first" 2>/dev/null || fail "the first launcher ended early"

first_status=0
wait "$first" || first_status=$?
[ "$first_status" -eq 0 ] || fail "the first launcher exited with $first_status"
[ "$(grep -c 'stage=game executable=wine' "$log")" -eq 1 ] || fail "the game was started more than once"
expect_line "wine status=0 reason=exit"
