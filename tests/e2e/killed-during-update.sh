#!/usr/bin/env bash
# A launcher killed in the middle of an update, while it downloads the files, leaves its journal
# behind; the next launch clears it, installs the update with the files that had already arrived
# and fetches only the rest, then starts the game.
. "$(dirname "$0")/lib.sh"
make_installation
# Every texture changes too, so that the update downloads some thirty files.
textures=()
while IFS= read -r path; do textures+=("$path"); done < <(cd "$(sandbox_info release)" && find data/Item/Weapon/Tex -name '*.gtx' | sort)
serve_update "${textures[@]}"

access="$(sandbox_info fixture)/nginx/access.log"
served_before="$(wc -l <"$access" 2>/dev/null || echo 0)"

"$repo/sandbox/launch" "$home" --timeout 120 >"$work/first.out" 2>"$work/first.err" &
first=$!
for _ in $(seq 100); do pid="$(launcher_pid)" && break; sleep 0.1; done
[ -n "${pid:-}" ] || fail "the launcher's process was not found"
# Killed once ten files have arrived whole in the download cache, named by their digests.
cache="$state/ProductionUpdate-v1/cache"
for _ in $(seq 1800); do
    arrived="$(ls "$cache" 2>/dev/null | grep -c '^[0-9a-f]\{64\}$' || true)"
    [ "${arrived:-0}" -ge 10 ] && break
    sleep 0.02
done
kill -KILL "$pid"
wait "$first" || true
[ -d "$state/ProductionUpdate-v1/transaction" ] || fail "the update finished before it could be interrupted"
[ ! -e "$state/ProductionUpdate-v1/accepted.json" ] || fail "the interrupted update was accepted"

launch --timeout 120
expect_status 0
expect_line "launcher_r2 production_update_ready version=2"
[ ! -e "$state/ProductionUpdate-v1/transaction" ] || fail "the journal is still there"
expect_update_installed
[ ! -e "$state/ProductionUpdate-v1/cache" ] || fail "the download cache outlived the accepted update"

# Each file was fetched once in all, but for those the kill may have cut short: up to the eight
# downloads that run at once, each continued or fetched again once. A texture's chunk index
# (files/<sha256>.chunks) is not its file.
fetches="$(tail -n +"$((served_before + 1))" "$access" | grep -o 'GET [^ ]*/files/[0-9a-f]\{64\} ' | sort | uniq -c)"
[ -n "$fetches" ] || fail "nginx logged no file downloads"
again="$(awk '$1 > 1' <<<"$fetches" | wc -l)"
[ "$again" -le 8 ] && [ "$(awk '$1 > 2' <<<"$fetches" | wc -l)" -eq 0 ] ||
    fail "the retry fetched again what had arrived before the kill:
$fetches"
