#!/usr/bin/env bash
# The channel behind a cache, as a content delivery network would put it: nginx's proxy_cache with
# slices and its lock (doc/serving/nginx-cache.conf) in front of an origin configured as
# doc/serving/nginx.conf. Version 2 is installed through the cache; version 3, three textures
# edited in three places each, is published on the origin and seen at the very next launch (the
# listing is revalidated, never served stale), and is built from the installed textures by ranges
# for which the origin sends only the cache's slices that the launcher's requests touch, each once.
. "$(dirname "$0")/lib.sh"
make_installation
sandbox_make_release_v2 "$work/release-v2"
sandbox_publish "$work/release-v2" 2 "$work/published" >/dev/null

origin_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
port="$(sandbox_info port)"
fill() {
    sed -e "s|@ROOT@|$work/published|g" -e "s|@ORIGIN@|http://127.0.0.1:$origin_port|g" \
        -e "s|@CACHE@|$work/cache|g" -e "s|@LISTEN@|$2|g" "$repo/doc/serving/$1"
}
start_nginx origin "$(fill nginx.conf "127.0.0.1:$origin_port")"
start_nginx cache "$(fill nginx-cache.conf "$(sandbox_tls_listen)")"
wait_for_ports "$port" "$origin_port"

launch --timeout 120
expect_status 0
expect_line "launcher_r2 production_update_ready version=2"

# Version 3: three textures of the installed release, each with three 4 KiB edits far apart.
cp -a "$work/release-v2" "$work/release-v3"
textures=()
while IFS= read -r path; do textures+=("$path"); done < <(cd "$work/release-v3" && find data/Item/Weapon/Tex -name '*.gtx' -size +1M | sort | head -n 3)
[ "${#textures[@]}" -eq 3 ] || fail "the sandbox release has fewer than three textures of 1 MiB or more"
for path in "${textures[@]}"; do
    python3 - "$work/release-v3/$path" <<'EDIT'
import os, random, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
rng = random.Random(path)
for part in range(3):
    at = rng.randrange(part * len(data) // 3, (part + 1) * len(data) // 3 - 4096)
    data[at:at + 4096] = os.urandom(4096)
os.unlink(path)
open(path, "wb").write(data)
EDIT
done
served_before="$(wc -l <"$work/origin/access.log")"
asked_before="$(wc -l <"$work/cache/access.log")"
sandbox_publish "$work/release-v3" 3 "$work/published" >/dev/null

launch --timeout 120
expect_status 0
expect_line "launcher_r2 production_update_ready version=3"
expect_line_matching "^launcher_r2 production_update_delta files=3 reused_bytes=[0-9]+ fetched_bytes=[0-9]+ fallbacks=0$"
for path in "${textures[@]}"; do
    cmp -s "$work/release-v3/$path" "$game/$path" || fail "$path is not version 3's"
done
requests="$(tail -n +"$((served_before + 1))" "$work/origin/access.log")"
grep -q "^GET /updates/production-v1/mac.json " <<<"$requests" || fail "the cache served the listing without asking the origin"
# The origin sends the 4 KiB slices that the launcher's requests touch, each once, and nothing
# else: a whole file as all its slices, a range as those it overlaps, none that an earlier launch
# had the cache fetch.
python3 - "$work/cache/access.log" "$asked_before" "$work/origin/access.log" "$served_before" \
    "$work/published" <<'SLICES' || fail "the origin sent other slices than the launcher's requests touch"
import collections, os, sys
cache_log, asked_before, origin_log, served_before, published = sys.argv[1:]
SLICE = 4096

def lines(path, skip):
    with open(path) as log:
        return [line.split() for line in log.readlines()[int(skip):]]

def touched(path, header):
    """The slices a request of `path` with this Range header (or "-") covers."""
    size = os.path.getsize(published + path)
    first, last = 0, size - 1
    if header.startswith("bytes="):
        start, _, end = header[len("bytes="):].partition("-")
        first, last = int(start), min(int(end), size - 1) if end else size - 1
    return {(path, offset) for offset in range(first // SLICE * SLICE, last + 1, SLICE)}

def files(entries):
    """The answers that carried a file's bytes."""
    return [e for e in entries
            if e[1].startswith("/updates/production-v1/files/") and e[3] in ("200", "206")]

earlier = set()
for e in files(lines(cache_log, 0)[:int(asked_before)]):
    earlier |= touched(e[1], e[-1])
wanted = set()
for e in files(lines(cache_log, asked_before)):
    wanted |= touched(e[1], e[-1])
sent = collections.Counter()
for e in files(lines(origin_log, served_before)):
    sent[(e[1], int(e[-1][len("bytes="):].partition("-")[0]))] += 1
again = sorted(key for key, count in sent.items() if count > 1)
if again or set(sent) != wanted - earlier:
    print(f"asked twice: {again[:5]}; sent unasked: {sorted(set(sent) - wanted)[:5]}; "
          f"asked, not sent: {sorted(wanted - earlier - set(sent))[:5]}", file=sys.stderr)
    sys.exit(1)
SLICES
origin="$(awk '$2 ~ /^\/updates\/production-v1\/files\// { sum += $5 } END { print sum + 0 }' <<<"$requests")"
fetched="$(sed -n 's/^launcher_r2 production_update_delta .* fetched_bytes=\([0-9]*\) .*/\1/p' "$log" | tail -n1)"
echo "measured: the origin sent $origin bytes of files for a delta of $fetched bytes the launcher fetched through the cache" >&2
