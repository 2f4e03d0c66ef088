#!/usr/bin/env bash
# One changed byte in a pinned game file stops the launch with the failure report, even with an
# update on offer; the report stays open until the launcher is ended.
. "$(dirname "$0")/lib.sh"
make_installation
printf 'X' | dd of="$game/data/Item/Weapon/PB_s21_01.gb" bs=1 seek=100 conv=notrunc status=none
serve_update
launch --timeout 30
expect_status 124
expect_line "launcher_r2 launcher failed: Installed game files do not match the trusted release."
expect_no_line "production_update_ready"
expect_no_line "stage=game"
[ ! -e "$state/ProductionUpdate-v1/accepted.json" ] || fail "an update was accepted over a tampered installation"
