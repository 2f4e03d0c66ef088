#!/usr/bin/env bash
# close-while-running.sh HOW: closing the launcher while the game runs under Wine (HOW is
# "window", its window closed through the window manager, or a signal name such as TERM) ends the
# game and the launcher; the installation is free again within seconds, and the next launch starts
# the game afresh.
. "$(dirname "$0")/lib.sh"
how="$1"
make_installation
# Without a window of the game, the launcher's own window stays on screen to be closed.
SANDBOX_GAME_WINDOW=none SANDBOX_GAME_SECONDS=300 start_launch --timeout 120
wait_for_line "Vesperine 41 (Iron Tide) starting" 90
started="$(game_pid)"
kill -0 "$started" 2>/dev/null || fail "the game $started is not running"
launcher="$(launcher_pid)" || fail "the launcher's process was not found"
if [ "$how" = window ]; then
    window="$(wmctrl -lp | awk -v pid="$launcher" '$3 == pid { print $1; exit }')"
    [ -n "$window" ] || fail "the launcher $launcher has no window on screen"
    wmctrl -i -c "$window"
else
    kill -s "$how" "$launcher"
fi

finish_launch
expect_status 0
for _ in $(seq 50); do kill -0 "$started" 2>/dev/null || break; sleep 0.1; done
kill -0 "$started" 2>/dev/null && fail "the game $started still runs after the launcher closed"
wait_for_free_lock 5
[ "$how" = window ] || expect_line "launcher_r2 launch_cancelled signal=$(kill -l "$how")"
expect_no_line "wine status="
expect_no_line "launcher_r2 end stage=game"

SANDBOX_GAME_SECONDS=1 launch --timeout 60
expect_status 0
[ "$(grep -c 'stage=game executable=wine' "$log")" -eq 2 ] || fail "the second launch did not start the game"
expect_line "wine status=0 reason=exit"
