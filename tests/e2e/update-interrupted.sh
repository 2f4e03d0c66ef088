#!/usr/bin/env bash
# update-interrupted.sh stall|play-now: an update of 24 MiB more, served by nginx at 2 MB/s a
# connection, is interrupted once part of its large file has arrived. The player answers through
# AT-SPI, as with a screen reader.
#   stall     the server stops answering (its process stopped): after 8 s of silence the window
#             says so and offers Retry; the server comes back, and Retry installs the update,
#             fetching only the rest of the file.
#   play-now  the player presses Play Now: the downloads stop at once and the original files
#             are played; the next launch installs the update, fetching only the rest.
. "$(dirname "$0")/lib.sh"
mode="$1"
make_installation
sandbox_make_release_v2 "$work/release-v2"
head -c 25165824 /dev/urandom >"$work/release-v2/data/Config/large.pak"
sandbox_publish "$work/release-v2" 2 "$work/published" >/dev/null
large="$(sha256sum "$work/release-v2/data/Config/large.pak" | cut -d' ' -f1)"
start_nginx server "server { listen $(sandbox_tls_listen); root $work/published; location /updates/production-v1/files/ { limit_rate 2m; } }"
server="$nginx_pid"
wait_for_ports "$(sandbox_info port)"

use_accessibility
SANDBOX_GAME_SECONDS=1 start_launch --timeout 180
# Interrupted once 4 MiB of the large file are in the download cache.
partial="$state/ProductionUpdate-v1/cache/$large.partial"
for _ in $(seq 600); do
    [ "$(stat -c %s "$partial" 2>/dev/null || echo 0)" -ge 4194304 ] && break
    sleep 0.1
done
[ -f "$partial" ] || fail "the large file's download did not begin"
launcher="$(launcher_pid)" || fail "the launcher's process was not found"
case "$mode" in
    stall)
        kill -STOP "$server"
        reason="The download stopped: no data from the update server for 8 seconds."
        wait_for_window_text "$launcher" "$reason"
        screenshot update-stalled
        expect_line_matching "^launcher_r2 production_update_unavailable reason=timeout detail="
        [ -f "$partial" ] || fail "the partial file went with the stalled download"
        kill -CONT "$server"
        press_button "$launcher" Retry "$reason"
        finish_launch
        expect_status 0
        expect_line "launcher_r2 update_choice retry version=0"
        ;;
    play-now)
        screenshot play-now
        press_button "$launcher" "Play Now" "Downloading Velmora updates…"
        finish_launch
        expect_status 0
        expect_line "launcher_r2 update_play_now"
        expect_line "launcher_r2 production_update_unavailable reason=cancelled detail=\"Update cancelled.\""
        expect_line "launcher_r2 production_update_ready version=0"
        expect_line "Update unavailable. Using verified original V41 files."
        expect_line_matching "^launcher_r2 end stage=game pid=[0-9]+ elapsed_s=[0-9.]+ status=0 reason=exit$"
        expect_no_line "update_choice"
        [ -f "$partial" ] || fail "the partial file went with the stopped download"
        diff -r "$(sandbox_info release)" "$game" >/dev/null || fail "the game folder changed"
        SANDBOX_GAME_SECONDS=1 launch --timeout 120
        expect_status 0
        ;;
    *) fail "unknown mode $mode" ;;
esac
expect_line "launcher_r2 production_update_ready version=2"
expect_update_installed

# The large file was asked for twice: whole, then from where the interruption left it.
fetches="$(grep "^GET /updates/production-v1/files/$large " "$work/server/access.log" || true)"
[ "$(wc -l <<<"$fetches")" -eq 2 ] || fail "the large file was not fetched exactly twice:
$fetches"
resumed="$(tail -n1 <<<"$fetches")"
[[ "$resumed" =~ \ 206\ ([0-9]+)\ bytes=([0-9]+)-[0-9]*$ ]] || fail "the second fetch was no range from the partial file: $resumed"
[ "${BASH_REMATCH[2]}" -ge 4194304 ] || fail "the second fetch began at ${BASH_REMATCH[2]}, before what had arrived"
echo "measured: the second fetch of the large file began at ${BASH_REMATCH[2]} of 25165824 bytes and sent ${BASH_REMATCH[1]}" >&2
