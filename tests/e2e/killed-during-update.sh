#!/usr/bin/env bash
# A launcher killed while it applies an update leaves a journal behind; the next launch rolls it
# back, installs the update again and starts the game.
. "$(dirname "$0")/lib.sh"
make_installation
# Every texture changes too, so that applying the update takes long enough to be interrupted.
textures=()
while IFS= read -r path; do textures+=("$path"); done < <(cd "$(sandbox_info release)" && find data/Item/Weapon/Tex -name '*.gtx' | sort)
serve_update "${textures[@]}"

"$repo/sandbox/launch" "$home" --timeout 120 >"$work/first.out" 2>"$work/first.err" &
first=$!
wait_for_line "Applying verified Velmora updates…" 90
pid="$(launcher_pid)" || fail "the launcher's process was not found"
kill -KILL "$pid"
wait "$first" || true
[ -d "$state/ProductionUpdate-v1/transaction" ] || fail "the update finished before it could be interrupted"
[ ! -e "$state/ProductionUpdate-v1/accepted.json" ] || fail "the interrupted update was accepted"

launch --timeout 120
expect_status 0
expect_line "launcher_r2 production_update_ready version=2"
[ ! -e "$state/ProductionUpdate-v1/transaction" ] || fail "the journal is still there"
expect_update_installed
