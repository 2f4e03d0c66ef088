#!/usr/bin/env bash
# A clean start: the published version 2 is downloaded, installed and verified, and the game runs
# under Wine and ends normally. The game holds the installation lock beside the launcher, and the
# lock is free once the launcher has ended, even while wineserver lingers. Every request tells the
# server which launcher asks. Wine writes nothing into the player's home.
. "$(dirname "$0")/lib.sh"
make_installation
serve_update
access="$(sandbox_info fixture)/nginx/access.log"
served_before="$(wc -l <"$access" 2>/dev/null || echo 0)"
start_launch --timeout 120
wait_for_line "game_window_visible" 90
started="$(game_pid)"
beside="$(prefix_processes)"
[ "$(wc -w <<<"$beside")" -ge 2 ] || fail "expected the game and wineserver in the prefix, found: $beside"
grep -qxw "$started" <<<"$beside" || fail "the game $started does not run in the installation's prefix"
grep -qxF "$started" <<<"$(lock_holders $beside)" || fail "the game $started does not hold the installation lock"
echo "measured: processes in the prefix holding the lock while the game runs: $(lock_holders $beside | tr '\n' ' ')(game $started)" >&2
finish_launch
expect_status 0
expect_line "Downloading Velmora updates…"
expect_line "Applying verified Velmora updates…"
expect_line_matching "^launcher_r2 production_update_fetched files=[0-9]+ bytes=[0-9]+ elapsed_s=[0-9]+\.[0-9]{3} complete=1$"
expect_line "launcher_r2 production_update_ready version=2"
expect_line "launcher_r2 game_window_visible pid=$started"
expect_line "Vesperine 41 (Iron Tide) starting, language english"
expect_line "wine status=0 reason=exit"
expect_no_line "Update unavailable."
expect_no_line "engine.exe:"
expect_update_installed
expect_home_untouched_by_wine
version="$(sed -n 's/^launcher_r2 session version=\([^ ]*\) .*$/\1/p' "$log")"
agent="\"velmora-launcher/$version ($(uname -s); $(uname -m))\""
requests="$(tail -n +"$((served_before + 1))" "$access")"
grep -q "GET /updates/production-v1/mac.json" <<<"$requests" || fail "no request for the listing in the server's log"
! grep -vF "$agent" <<<"$requests" || fail "a request came without the User-Agent $agent"
echo "measured: processes in the prefix holding the lock after the launcher ended: $(lock_holders $(prefix_processes) | tr '\n' ' ')" >&2
wait_for_free_lock 1
