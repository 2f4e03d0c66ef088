#!/usr/bin/env bash
# The disk of the updater's folder has too little space for the update: a 1 MiB file system of
# its own (tmpfs), under an update of 4 MiB. The launcher says so, with what the update needs and
# what is free, before it asks the server for any file; the window stays up with the reason, and
# the player, answering through AT-SPI as with a screen reader, plays the original files. Needs
# root to mount; skipped otherwise.
. "$(dirname "$0")/lib.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: mounting a small file system for the updater's folder needs root" >&2
    exit 77
fi
updater="$state/ProductionUpdate-v1"
unmount_updater() {
    mountpoint -q "$updater" && umount -l "$updater"
    e2e_cleanup
}
trap unmount_updater EXIT

make_installation
sandbox_make_release_v2 "$work/release-v2"
head -c 4194304 /dev/urandom >"$work/release-v2/data/Config/large.pak"
sandbox_publish "$work/release-v2" 2 "$work/published" >/dev/null
"$repo/sandbox/serve" "$work/published" >/dev/null
mkdir -m 0700 "$updater"
mount -t tmpfs -o size=1m,mode=0700 velmora-e2e-full-disk "$updater"

access="$(sandbox_info fixture)/nginx/access.log"
served_before="$(wc -l <"$access" 2>/dev/null || echo 0)"
use_accessibility
SANDBOX_GAME_SECONDS=1 start_launch --timeout 120
wait_for_line "production_update_unavailable reason=disk" 90
reason="$(sed -n 's/^launcher_r2 production_update_unavailable reason=disk detail="\(.*\)"$/\1/p' "$log")"
size='[0-9]+(\.[0-9])? (B|kB|MB)'
[[ "$reason" =~ ^"Not enough disk space: the update needs "$size" and "$size" are free."$ ]] ||
    fail "the disk's reason is '$reason'"
launcher="$(launcher_pid)" || fail "the launcher's process was not found"
wait_for_window_text "$launcher" "$reason"
screenshot full-disk
press_button "$launcher" "Play Original V41" "$reason"
finish_launch

expect_status 0
expect_line "launcher_r2 update_choice play version=0"
expect_line "launcher_r2 production_update_ready version=0"
expect_line "Update unavailable. Using verified original V41 files."
expect_line_matching "^launcher_r2 end stage=game pid=[0-9]+ elapsed_s=[0-9.]+ status=0 reason=exit$"
requests="$(tail -n +"$((served_before + 1))" "$access")"
grep -q 'GET /updates/production-v1/mac.json ' <<<"$requests" || fail "nginx served no listing"
! grep -q 'GET /updates/production-v1/files/' <<<"$requests" ||
    fail "a file was asked for though the disk could not hold the update:
$requests"
diff -r "$(sandbox_info release)" "$game" >/dev/null || fail "the game folder changed"
echo "measured: $reason" >&2
