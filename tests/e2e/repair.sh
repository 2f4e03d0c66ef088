#!/usr/bin/env bash
# The repair on the player's word, on real Wine. Two game files are damaged: a texture changed in
# one byte (large enough for a chunk index) and a weapon model deleted. The launch stops with the
# report, which a screen reader reads through AT-SPI: the message, the first file that differs,
# and "Repair Game Files", which is pressed the same way. The launcher repairs both files from the
# update server, which keeps every file of the release it serves, goes on with the update to
# version 2 and starts the game, whose window shows. Then velmora-launcher --repair, from a
# script and without a display: a file deleted again is repaired with exit 0; with the server
# gone it exits 1 with the reason on standard error and leaves the installation as it was.
. "$(dirname "$0")/lib.sh"
make_installation
texture="data/Item/Weapon/Tex/PG_s23_01.gtx"
model="data/Item/Weapon/PB_s21_01.gb"
release="$(sandbox_info release)"
printf 'X' | dd of="$game/$texture" bs=1 seek=500000 conv=notrunc status=none
rm "$game/$model"
serve_update

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
SANDBOX_GAME_SECONDS=20 start_launch --timeout 180
wait_for_line "launcher_r2 launcher failed: Installation file is missing." 90
launcher="$(launcher_pid)" || fail "the launcher's process was not found"
bus="$(tr '\0' '\n' <"/proc/$launcher/environ" | sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p')"
DBUS_SESSION_BUS_ADDRESS="$bus" /usr/bin/python3 "$repo/tests/support/accessible-tree.py" \
    velmora-launcher --until "First file that differs: $model" --timeout 30 >"$work/report.txt" 2>&1 ||
    fail "the report did not read as expected: $(cat "$work/report.txt")"
grep -qF 'Installation file is missing.\nFirst file that differs: '"$model" "$work/report.txt" ||
    fail "the report does not name the message and the first file: $(cat "$work/report.txt")"
grep -qE '^ *push button: Repair Game Files' "$work/report.txt" ||
    fail "the report offers no repair: $(cat "$work/report.txt")"
[ -e "$game/$model" ] && fail "the launch repaired the model by itself"

press_button "$launcher" "Repair Game Files" "First file that differs"
wait_for_line "game_window_visible" 150
cmp -s "$release/$texture" "$game/$texture" || fail "the texture was not repaired"
cmp -s "$release/$model" "$game/$model" || fail "the model was not repaired"
expect_line "launcher_r2 repair_requested"
bytes=$(($(stat -c %s "$release/$texture") + $(stat -c %s "$release/$model")))
expect_line "launcher_r2 repair_started paths=2 bytes=$bytes"
expect_line "launcher_r2 repair_file path=\"$model\" how=fetched"
expect_line "launcher_r2 repair_file path=\"$texture\" how=delta"
expect_line "launcher_r2 repair_done version=0"
expect_line "Repairing 2 game files…"
expect_line "launcher_r2 production_update_ready version=2"
finish_launch
expect_status 0
expect_update_installed
[ ! -e "$state/ProductionUpdate-v1/transaction" ] || fail "the repair left its journal"

# A support script's repair: no display, the reason on standard error when it cannot help.
rm "$game/$model"
repair_alone() {
    repair_status=0
    HOME="$home" env -u DISPLAY "$(sandbox_info launcher)" --repair >"$work/repair.out" 2>"$work/repair.err" ||
        repair_status=$?
}
repair_alone
[ "$repair_status" -eq 0 ] || fail "--repair exited with $repair_status: $(cat "$work/repair.err")"
cmp -s "$release/$model" "$game/$model" || fail "--repair did not restore the model"
grep -qxF "velmora-launcher: the game files are repaired and verified (version 2)." "$work/repair.out" ||
    fail "--repair printed: $(cat "$work/repair.out")"
[ "$(grep -cxF "launcher_r2 repair_file path=\"$model\" how=fetched" "$log")" -eq 2 ] ||
    fail "the launch log does not name the model's second repair"

"$repo/sandbox/serve" --stop
rm "$game/$model"
repair_alone
[ "$repair_status" -eq 1 ] || fail "--repair without a server exited with $repair_status"
grep -qE '^velmora-launcher: .*(connect|Connection refused)' "$work/repair.err" ||
    fail "--repair without a server said: $(cat "$work/repair.err")"
[ ! -e "$game/$model" ] || fail "a failed repair changed the game folder"
[ ! -e "$state/ProductionUpdate-v1/transaction" ] || fail "a failed repair left a journal"
expect_line_matching '^launcher_r2 repair_stopped detail=".*"$'
