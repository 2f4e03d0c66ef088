#!/usr/bin/env bash
# A patch of three large textures, each changed at its end: the launcher builds them from the
# textures it has, asking nginx for their changed chunks with range requests, and the server's
# log shows those ranges (status 206) and no whole download of them; the bytes nginx sent by
# range are the bytes the launch log says the ranges fetched.
. "$(dirname "$0")/lib.sh"
make_installation
textures=()
while IFS= read -r path; do textures+=("$path"); done < <(cd "$(sandbox_info release)" && find data/Item/Weapon/Tex -name '*.gtx' -size +1M | sort | head -n 3)
[ "${#textures[@]}" -eq 3 ] || fail "the sandbox release has fewer than three textures of 1 MiB or more"
serve_update "${textures[@]}"
access="$(sandbox_info fixture)/nginx/access.log"
served_before="$(wc -l <"$access" 2>/dev/null || echo 0)"

launch --timeout 120
expect_status 0
expect_update_installed
expect_line_matching "^launcher_r2 production_update_delta files=3 reused_bytes=[0-9]+ fetched_bytes=[0-9]+ fallbacks=0$"
requests="$(tail -n +"$((served_before + 1))" "$access")"
ranged=0
indexes=0
for path in "${textures[@]}"; do
    sha="$(sha256sum <"$work/release-v2/$path" | cut -d' ' -f1)"
    file="GET /updates/production-v1/files/$sha HTTP/1.1"
    ! grep -F "\"$file\" 200 " <<<"$requests" >/dev/null || fail "$path was downloaded whole"
    lines="$(grep -F "\"$file\" 206 " <<<"$requests")" || fail "no range request for $path in the server's log"
    ranged=$((ranged + $(awk '{ sum += $10 } END { print sum }' <<<"$lines")))
    index="$(grep -F "\"GET /updates/production-v1/files/$sha.chunks HTTP/1.1\" 200 " <<<"$requests")" ||
        fail "no chunk index fetched for $path"
    indexes=$((indexes + $(awk '{ sum += $10 } END { print sum }' <<<"$index")))
    # The slots of its finer index, asked for by range where an edit's edges lie.
    finer="$(grep -F "\"GET /updates/production-v1/files/$sha.finer HTTP/1.1\" 206 " <<<"$requests" || true)"
    indexes=$((indexes + $(awk '{ sum += $10 } END { print sum + 0 }' <<<"$finer")))
done
line="$(grep -E '^launcher_r2 production_update_delta ' "$log")"
reused="$(sed -n 's/.* reused_bytes=\([0-9]*\) .*/\1/p' <<<"$line")"
fetched="$(sed -n 's/.* fetched_bytes=\([0-9]*\) .*/\1/p' <<<"$line")"
[ "$fetched" -eq $((ranged + indexes)) ] ||
    fail "the launch log says the delta fetched $fetched bytes, nginx sent $ranged by range and $indexes of indexes"
whole=0
for path in "${textures[@]}"; do whole=$((whole + $(stat -c %s "$work/release-v2/$path"))); done
[ $((reused + ranged)) -eq "$whole" ] || fail "reused $reused and ranged $ranged bytes do not make the $whole bytes of the textures"
echo "measured: $ranged bytes by range and $indexes of indexes for $whole bytes of textures" >&2
