#!/usr/bin/env bash
# The serving configurations of doc/serving/, each run as written with Debian's nginx, apache2 and
# caddy over a published folder: mac.json revalidated (Cache-Control: no-cache), files/ kept for a
# year (public, max-age=31536000, immutable), no content encoding even when asked for one, and a
# range request answered with exactly its bytes. Usage: PublishServing.sh BUILD_DIR
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
publish="$1/bin/velmora-publish"
work="$(mktemp -d /tmp/velmora-serving.XXXXXX)"
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/release/data"
printf 'engine' >"$work/release/engine.exe"
head -c 2200000 /dev/urandom >"$work/release/data/big.pak"
printf 'config' >"$work/release/data/config.pk"
printf '{"engine.exe":"%s"}' "$(sha256sum <"$work/release/engine.exe" | cut -d' ' -f1)" >"$work/pins.json"
"$publish" keygen --out "$work/keys" >/dev/null
"$publish" publish --key "$work/keys/update-key.pem" --version 2 --release "$work/release" \
    --baseline "$work/pins.json" --out "$work/out" >/dev/null
root="$work/out"
channel="$root/updates/production-v1"
big="$(sha256sum <"$work/release/data/big.pak" | cut -d' ' -f1)"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() {
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    fail "$2 does not listen on port $1"
}
fill() { sed -e "s|@ROOT@|$root|g" -e "s|@LISTEN@|127.0.0.1:$2|g" -e "s|@SITE@|http://127.0.0.1:$2|g" "$repo/doc/serving/$1"; }

# One answer's status, the named header's value and whether the body is the file's bytes.
expect_answer() {
    local server="$1" port="$2" name="$3" file="$4" header="$5" range="${6:-}"
    local args=(-sS -D "$work/headers" -o "$work/body" -H 'Accept-Encoding: gzip, br')
    [ -z "$range" ] || args+=(-r "$range")
    curl "${args[@]}" "http://127.0.0.1:$port/updates/production-v1/$name" || fail "$server: no answer for $name"
    local status
    status="$(head -n1 "$work/headers" | cut -d' ' -f2)"
    grep -qi "^cache-control: $header"$'\r'"\?$" "$work/headers" || fail "$server: $name has no Cache-Control: $header: $(cat "$work/headers")"
    ! grep -qi '^content-encoding:' "$work/headers" || fail "$server: $name came encoded"
    if [ -z "$range" ]; then
        [ "$status" = 200 ] || fail "$server: $name answered $status"
        cmp -s "$work/body" "$file" || fail "$server: $name is not the published bytes"
    else
        [ "$status" = 206 ] || fail "$server: range of $name answered $status"
        local from="${range%-*}" to="${range#*-}"
        grep -qi "^content-range: bytes $range/$(stat -c %s "$file")" "$work/headers" || fail "$server: wrong Content-Range: $(cat "$work/headers")"
        dd if="$file" iflag=skip_bytes,count_bytes skip="$from" count="$((to - from + 1))" status=none |
            cmp -s - "$work/body" || fail "$server: the range's bytes differ"
    fi
}
expect_served() {
    expect_answer "$1" "$2" mac.json "$channel/mac.json" "no-cache"
    expect_answer "$1" "$2" "files/$big" "$channel/files/$big" "public, max-age=31536000, immutable"
    expect_answer "$1" "$2" "files/$big" "$channel/files/$big" "public, max-age=31536000, immutable" 70000-199999
    expect_answer "$1" "$2" "files/$big.chunks" "$channel/files/$big.chunks" "public, max-age=31536000, immutable"
    echo "measured: $1 serves the published folder with the documented headers and ranges" >&2
}

port="$(free_port)"
mkdir -p "$work/nginx"
{
    echo "daemon off; master_process off; pid $work/nginx/pid; error_log $work/nginx/error.log;"
    echo "events {} http { access_log off; types { application/json json; } default_type application/octet-stream;"
    for temp in client_body proxy fastcgi uwsgi scgi; do echo "${temp}_temp_path $work/nginx/$temp;"; done
    fill nginx.conf "$port"
    echo "}"
} >"$work/nginx/nginx.conf"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" >/dev/null 2>&1 &
pids+=($!)
wait_for "$port" nginx
expect_served nginx "$port"

port="$(free_port)"
mkdir -p "$work/apache2/run"
modules=/usr/lib/apache2/modules
{
    echo "ServerRoot $work/apache2"
    echo "Listen 127.0.0.1:$port"
    echo "ServerName localhost"
    for module in mpm_event authz_core headers mime; do echo "LoadModule ${module}_module $modules/mod_$module.so"; done
    echo "PidFile $work/apache2/run/pid"
    echo "DefaultRuntimeDir $work/apache2/run"
    echo "ErrorLog $work/apache2/error.log"
    echo "User www-data"
    echo "Group www-data"
    echo "TypesConfig /etc/mime.types"
    fill apache2.conf "$port"
} >"$work/apache2/apache2.conf"
apache2 -X -f "$work/apache2/apache2.conf" >/dev/null 2>&1 &
pids+=($!)
wait_for "$port" apache2
expect_served apache2 "$port"

port="$(free_port)"
mkdir -p "$work/caddy"
{
    echo "{"
    echo "    admin off"
    echo "    auto_https off"
    echo "    storage file_system $work/caddy"
    echo "}"
    fill Caddyfile "$port"
} >"$work/caddy/Caddyfile"
XDG_DATA_HOME="$work/caddy" XDG_CONFIG_HOME="$work/caddy" HOME="$work/caddy" \
    caddy run --config "$work/caddy/Caddyfile" --adapter caddyfile >"$work/caddy/out.log" 2>&1 &
pids+=($!)
wait_for "$port" caddy
expect_served caddy "$port"
