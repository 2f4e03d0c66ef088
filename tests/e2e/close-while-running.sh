#!/usr/bin/env bash
# close-while-running.sh HOW [ON_CLOSE [CHOICE]]: the launcher is closed while the game runs under
# Wine. HOW is "window" (its window closed through the window manager), a signal name such as
# TERM, or KILL. Without ON_CLOSE the game has no window yet and is terminated at once; with it,
# the game shows its window and answers the launcher's close request as SANDBOX_GAME_ON_CLOSE says
# (exit, exit-after:N, ignore). Closing the window asks the player, who answers, through AT-SPI
# as with a screen reader, with CHOICE: "force-quit" once the game has run on for 30 s, or
# "keep-playing", after which the game ends by itself and the launch with it. The game holds the
# installation lock itself: a second launcher started at once is kept out until the game is gone.
# The launcher ends only after the game, and a killed one leaves the game running and the
# installation locked until the game ends. The next launch starts the game afresh. The timings go
# to standard error.
. "$(dirname "$0")/lib.sh"
how="$1"
on_close="${2:-}"
choice="${3:-}"
make_installation
# The player's buttons are pressed through the accessibility bus, as a screen reader presses them.
use_accessibility
if [ -z "$on_close" ]; then
    # Without a window of the game, the launcher's own window stays on screen to be closed.
    SANDBOX_GAME_WINDOW=none SANDBOX_GAME_SECONDS=300 start_launch --timeout 120
    wait_for_line "Vesperine 41 (Iron Tide) starting" 90
else
    # Kept playing, the game ends by itself a while after the player's answer.
    seconds=300
    [ "$choice" = keep-playing ] && seconds=45
    SANDBOX_GAME_ON_CLOSE="$on_close" SANDBOX_GAME_SECONDS="$seconds" start_launch --timeout 180
    wait_for_line "game_window_visible" 90
fi
started="$(game_pid)"
running "$started" || fail "the game $started is not running"
launcher="$(launcher_pid)" || fail "the launcher's process was not found"
grep -qxF "$started" <<<"$(lock_holders $(prefix_processes))" || fail "the game $started does not hold the installation lock"

closed_at="$(now)"
if [ "$how" = window ]; then
    window="$(wmctrl -lp | awk -v pid="$launcher" '$3 == pid { print $1; exit }')"
    [ -n "$window" ] || fail "the launcher $launcher has no window"
    wmctrl -i -c "$window"
else
    kill -s "$how" "$launcher"
fi

# While the game takes its time to close, or runs on after a kill, a second launcher started at
# once finds the installation locked: it never gets as far as the launch log, and its report
# stays until its time is up.
if [ -n "$on_close" ]; then
    "$repo/sandbox/launch" "$home" --timeout 8 >"$work/second.out" 2>&1 &
    second=$!
fi
case "$choice" in
    force-quit)
        # Nothing ends a game that stays while the player has not chosen.
        wait_for_line "Closing Vesperine…" 10
        sleep 30
        running "$started" || fail "the game $started ended while the player was asked"
        running "$launcher" || fail "the launcher ended while the player was asked"
        expect_no_line "how=terminate"
        press_button "$launcher" "Force Quit" "Closing Vesperine…"
        ;;
    keep-playing)
        press_button "$launcher" "Keep Playing" "Closing Vesperine…"
        wait_for_line "launcher_r2 stop_withdrawn stage=game pid=$started" 10
        sleep 10
        running "$started" || fail "the game $started ended after the player kept it"
        ;;
esac
wait_for_end "$launcher" 60
launcher_end="$(now)"

if [ "$how" = KILL ]; then
    running "$started" || fail "the game $started ended with its killed launcher"
    holders="$(lock_holders $(prefix_processes) | tr '\n' ' ')"
    flock -n "$state/setup.lock" true && fail "the installation is free while the game $started runs"
else
    # The launcher collected the game before it ended, and released the lock.
    running "$started" && fail "the game $started still runs after the launcher ended"
    flock -n "$state/setup.lock" true || fail "the installation lock is still held after the launcher ended"
fi
if [ -n "$on_close" ]; then
    second_status=0
    wait "$second" || second_status=$?
    [ "$second_status" -eq 124 ] || fail "the second launcher exited with $second_status: $(cat "$work/second.out")"
fi
finish_launch

if [ "$how" = KILL ]; then
    expect_status 137
    expect_no_line "Closing Vesperine…"
    # The game closes as the player closes it; the Wine processes it started hold the lock on.
    game_window="$(wmctrl -lp | awk -v pid="$started" '$3 == pid { print $1; exit }')"
    [ -n "$game_window" ] || fail "the game $started has no window"
    wmctrl -i -c "$game_window"
    wait_for_end "$started" 30
    game_end="$(now)"
    wait_for_free_lock 30
    echo "measured: with the launcher killed, the lock was free $(since "$game_end") s after the game ended; holders while it ran: $holders" >&2
elif [ "$choice" = keep-playing ]; then
    # The game ended by itself, and the launch as after any game.
    expect_status 0
    expect_line "launcher_r2 launch_cancelled reason=window"
    expect_line "launcher_r2 stop_requested stage=game pid=$started how=close windows=1"
    expect_line "Closing Vesperine…"
    expect_no_line "how=terminate"
    expect_no_line "launcher_r2 stopped stage=game"
    expect_line_matching "^launcher_r2 end stage=game pid=$started elapsed_s=[0-9]+\.[0-9]{3} status=0 reason=exit$"
    expect_line "wine status=0 reason=exit"
    echo "measured: kept playing, the game ended by itself $(awk -v a="$closed_at" -v b="$launcher_end" 'BEGIN { printf "%.1f", b - a }') s after the close" >&2
else
    if [ "$how" = window ]; then
        # The player stopped the launch.
        expect_status 3
        expect_line "launcher_r2 launch_cancelled reason=window"
    else
        expect_status $((128 + $(kill -l "$how")))
        expect_line "launcher_r2 launch_cancelled signal=$(kill -l "$how")"
    fi
    expect_line "Closing Vesperine…"
    if [ -z "$on_close" ]; then
        expect_line "launcher_r2 stop_requested stage=game pid=$started how=terminate"
        expect_no_line "how=close"
    else
        expect_line "launcher_r2 stop_requested stage=game pid=$started how=close windows=1"
        expect_line "close requested"
        if [ "$choice" = force-quit ]; then
            expect_line "launcher_r2 stop_forced stage=game pid=$started"
            expect_line "launcher_r2 stop_requested stage=game pid=$started how=terminate"
            awk -v a="$closed_at" -v b="$launcher_end" 'BEGIN { exit !(b - a >= 30) }' ||
                fail "the game ended before the player chose"
        elif [ "$on_close" = ignore ]; then
            expect_line "launcher_r2 stop_requested stage=game pid=$started how=terminate"
            awk -v a="$closed_at" -v b="$launcher_end" 'BEGIN { exit !(b - a >= 10) }' ||
                fail "the game was terminated before the close delay"
        else
            expect_no_line "how=terminate"
            expect_line "window closed"
        fi
    fi
    expect_line_matching "^launcher_r2 stopped stage=game pid=$started after_s=[0-9]+\.[0-9]{3} status=[0-9]+ reason=(exit|signal)$"
    expect_no_line "how=kill"
    expect_no_line "wine status="
    expect_no_line "launcher_r2 end stage=game"
    echo "measured: the launcher ended $(awk -v a="$closed_at" -v b="$launcher_end" 'BEGIN { printf "%.1f", b - a }') s after the close; $(grep '^launcher_r2 stopped stage=game' "$log")" >&2
fi
[ "$(grep -c 'begin stage=runtime-signature' "$log")" -eq 1 ] || fail "the second launcher got past the lock"

SANDBOX_GAME_SECONDS=1 launch --timeout 60
expect_status 0
[ "$(grep -c 'stage=game executable=wine' "$log")" -eq 2 ] || fail "the next launch did not start the game"
expect_line "wine status=0 reason=exit"
