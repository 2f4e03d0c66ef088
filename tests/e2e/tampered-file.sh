#!/usr/bin/env bash
# Damaged files, and what the launch log says of them. One changed byte in a pinned game file
# stops the launch with the failure report, even with an update on offer, and the log names the
# file; the report stays open until the launcher is ended. Then, with the game file put right, a
# damaged file on the update server makes the update unavailable: the log says why and that its
# downloads did not complete, the window says why, and the player, answering through AT-SPI as with
# a screen reader, starts the game from the verified original files.
. "$(dirname "$0")/lib.sh"
make_installation
tampered="data/Item/Weapon/PB_s21_01.gb"
printf 'X' | dd of="$game/$tampered" bs=1 seek=100 conv=notrunc status=none
serve_update
launch --timeout 30
expect_status 124
session='^launcher_r2 session version=[0-9]+\.[0-9]+\.[0-9]+ profile=sandbox origin=https://localhost:[0-9]+/updates/production-v1/ time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z pid=[0-9]+$'
expect_line_matching "$session"
expect_line "launcher_r2 production_update_verification_failed path=\"$tampered\""
expect_line "launcher_r2 launcher failed: Installed game files do not match the trusted release."
expect_no_line "production_update_ready"
expect_no_line "stage=game"
[ ! -e "$state/ProductionUpdate-v1/accepted.json" ] || fail "an update was accepted over a tampered installation"

cp "$(sandbox_info release)/$tampered" "$game/$tampered"
served="$work/published/updates/production-v1/files/$(sha256sum "$work/release-v2/data/Config/config.pk" | cut -d' ' -f1)"
printf 'X' | dd of="$served" bs=1 seek=3 conv=notrunc status=none
first_launch_lines="$(wc -l <"$log")"
export SANDBOX_GAME_SECONDS=1
use_accessibility
start_launch --timeout 120
wait_for_line "production_update_previous_coherent version=0" 90
launcher="$(launcher_pid)" || fail "the launcher's process was not found"
press_button "$launcher" "Play Original V41" \
    "A downloaded file did not match its signature: it was damaged on the way or on the update server."
finish_launch
expect_status 0
# Only the second launch's part of the log counts from here.
tail -n +"$((first_launch_lines + 1))" "$log" >"$work/second-launch.log"
log="$work/second-launch.log"
expect_line_matching "$session"
expect_line_matching '^launcher_r2 production_update_fetched files=[0-9]+ bytes=[0-9]+ elapsed_s=[0-9]+\.[0-9]{3} complete=0$'
expect_line 'launcher_r2 production_update_unavailable reason=digest detail="Downloaded update file did not match its signature."'
expect_line "launcher_r2 production_update_previous_coherent version=0"
expect_line "launcher_r2 update_choice play version=0"
expect_line "Update unavailable. Using verified original V41 files."
expect_line "wine status=0 reason=exit"
diff -r "$(sandbox_info release)" "$game" >/dev/null || fail "the game folder is not the original release"
