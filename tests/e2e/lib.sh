# Shared by the end-to-end scenarios: a fresh sandbox home per scenario, the published update,
# and checks on the launch log that name what was missing.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$repo/sandbox/lib.sh"

work="$(mktemp -d /tmp/velmora-e2e.XXXXXX)"
home="$work/home"
mkdir -p "$home"
state="$(sandbox_state "$home")"
log="$state/launch.log"
game="$state/Prefix/drive_c/Velmora"

# The scenario's own servers (start_nginx), stopped with the rest.
e2e_servers=()
e2e_cleanup() {
    sandbox_stop_wine "$state"
    local pid
    for pid in "${e2e_servers[@]}"; do
        kill -CONT "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
    done
    "$repo/sandbox/serve" --stop
    sandbox_stop_display
    rm -rf "$work"
}
# Every launcher of the scenario shares one display.
[ -n "${DISPLAY:-}" ] || sandbox_start_display
trap e2e_cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -f "$log" ] && { echo "--- launch log" >&2; cat "$log" >&2; }
    exit 1
}

make_installation() { "$repo/sandbox/make-installation" "$home" >/dev/null; }

# Publishes version 2 (one file changed, one added, one removed, and any further paths given
# changed) and serves it.
serve_update() {
    sandbox_make_release_v2 "$work/release-v2" "$@"
    sandbox_publish "$work/release-v2" 2 "$work/published" >/dev/null
    "$repo/sandbox/serve" "$work/published" >/dev/null
}

# Starts one launch in the background; finish_launch waits for its end, sets launch_status and
# keeps its output in $work/launch.out.
start_launch() {
    "$repo/sandbox/launch" "$home" "$@" >"$work/launch.out" 2>"$work/launch.err" &
    launch_job=$!
}
finish_launch() {
    launch_status=0
    wait "$launch_job" || launch_status=$?
    [ "$(head -n1 "$work/launch.out")" = "exit=$launch_status" ] ||
        fail "launch printed '$(head -n1 "$work/launch.out")' but exited with $launch_status"
}
launch() {
    start_launch "$@"
    finish_launch
}

expect_status() { [ "$launch_status" -eq "$1" ] || fail "the launcher exited with $launch_status, expected $1"; }
expect_line() { grep -qxF -- "$1" "$log" || fail "the launch log has no line '$1'"; }
expect_no_line() { ! grep -qF -- "$1" "$log" || fail "the launch log unexpectedly has '$1'"; }
expect_line_matching() { grep -qE -- "$1" "$log" || fail "the launch log has no line matching '$1'"; }

# Waits up to S seconds for a line of the launch log to contain TEXT.
wait_for_line() {
    local text="$1" seconds="$2"
    for _ in $(seq $((seconds * 20))); do
        grep -qF -- "$text" "$log" 2>/dev/null && return 0
        sleep 0.05
    done
    fail "no '$text' in the launch log after $seconds s"
}

# The game folder holds exactly version 2's changes.
expect_update_installed() {
    cmp -s "$work/release-v2/data/Config/config.pk" "$game/data/Config/config.pk" || fail "config.pk is not version 2's"
    cmp -s "$work/release-v2/data/HyperText/Wea245.bmp" "$game/data/HyperText/Wea245.bmp" || fail "Wea245.bmp was not added"
    [ ! -e "$game/data/HyperText/Wea244.bmp" ] || fail "Wea244.bmp was not removed"
    diff -r -x client-manifest.json "$work/release-v2" "$game" >/dev/null || fail "the game folder differs from version 2"
}

# The game's pid, as the launcher logged its start.
game_pid() { sed -n 's/^launcher_r2 started stage=game pid=\([0-9]*\)$/\1/p' "$log" | tail -n1; }

# The processes that run in this installation's prefix: the game and what Wine started beside it
# (wineserver, services, winedevice, explorer).
prefix_processes() {
    local entry
    for entry in /proc/[0-9]*; do
        { tr '\0' '\n' <"$entry/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$state/Prefix" && echo "${entry#/proc/}"
    done
    return 0
}

# The given processes that hold a descriptor of the installation lock, one a line.
lock_holders() {
    local pid fd
    for pid in "$@"; do
        for fd in /proc/"$pid"/fd/*; do
            [ "$(readlink "$fd" 2>/dev/null)" = "$state/setup.lock" ] && { echo "$pid"; break; }
        done
    done
    return 0
}

# The uptime clock, and the seconds since a reading of it.
now() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v from="$1" -v to="$(now)" 'BEGIN { printf "%.1f", to - from }'; }

# Whether a process runs; a zombie, which nobody may collect once its parent is gone, has ended.
running() {
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
    [[ "$stat" != *") Z "* ]]
}

# Waits up to S seconds for a process to end.
wait_for_end() {
    local pid="$1" seconds="$2"
    for _ in $(seq $((seconds * 10))); do
        running "$pid" || return 0
        sleep 0.1
    done
    fail "process $pid still runs after $seconds s"
}

# Waits up to S seconds for the installation lock to be free.
wait_for_free_lock() {
    local seconds="$1"
    for _ in $(seq $((seconds * 10))); do
        flock -n "$state/setup.lock" true && return 0
        sleep 0.1
    done
    fail "the installation lock is still held after $seconds s"
}

# The pid of the launcher started with this scenario's home folder.
launcher_pid() {
    local launcher pid
    launcher="$(sandbox_info launcher)"
    for pid in $(pgrep -x velmora-launche); do
        [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$launcher" ] || continue
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "HOME=$home" && { echo "$pid"; return 0; }
    done
    return 1
}

# The launchers started after this read their windows to AT-SPI, as under a screen reader, on
# the session bus that sandbox/launch gives each.
use_accessibility() {
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_RUNTIME_DIR="$work/runtime"
    mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
}

# The session bus a launcher's process is on.
launcher_bus() { tr '\0' '\n' <"/proc/$1/environ" | sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p'; }

# Presses a button of the launcher's window through AT-SPI, as a screen reader's user presses it,
# once TEXT shows in the window.
press_button() {
    local launcher="$1" button="$2" until="$3"
    DBUS_SESSION_BUS_ADDRESS="$(launcher_bus "$launcher")" /usr/bin/python3 "$repo/tests/support/desktop/accessible-press.py" \
        velmora-launcher "$button" --until "$until" --timeout 30 >"$work/press.out" 2>&1 ||
        fail "could not press \"$button\": $(cat "$work/press.out")"
}

# Waits up to 30 s for TEXT to show in the launcher's window, as a screen reader reads it.
wait_for_window_text() {
    local launcher="$1" text="$2"
    DBUS_SESSION_BUS_ADDRESS="$(launcher_bus "$launcher")" /usr/bin/python3 "$repo/tests/support/accessible-tree.py" \
        velmora-launcher --until "$text" --timeout 30 >"$work/tree.out" 2>&1 ||
        fail "the window does not show \"$text\": $(cat "$work/tree.out")"
}

# The whole screen, kept with the build's artifacts as e2e-NAME.png for a person to look at.
screenshot() {
    local out
    out="$(sandbox_build_dir)/artifacts/e2e-$1.png"
    mkdir -p "$(dirname "$out")"
    import -window root "$out" || fail "no screenshot of the display $DISPLAY"
}

# Starts nginx in the foreground of the scenario with CONFIG inside its http block, in
# $work/NAME: its access log there names each request, its status, the body's bytes and the
# range asked for. Stopped with the scenario; its pid is $nginx_pid.
start_nginx() {
    local name="$1" config="$2" temp
    mkdir -p "$work/$name"
    {
        echo "daemon off; master_process off; pid $work/$name/pid; error_log $work/$name/error.log;"
        echo "events {} http {"
        echo "log_format sent '\$request \$status \$body_bytes_sent \$http_range';"
        echo "access_log $work/$name/access.log sent;"
        echo "types { application/json json; } default_type application/octet-stream;"
        for temp in client_body proxy fastcgi uwsgi scgi; do echo "${temp}_temp_path $work/$name/$temp;"; done
        echo "$config"
        echo "}"
    } >"$work/$name/nginx.conf"
    nginx -c "$work/$name/nginx.conf" -p "$work/$name" >"$work/$name/out.log" 2>&1 &
    nginx_pid=$!
    e2e_servers+=("$nginx_pid")
}

# Waits up to 10 s for something to listen on each of the given local ports.
wait_for_ports() {
    local port
    for port in "$@"; do
        for _ in $(seq 100); do
            (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue 2
            sleep 0.1
        done
        fail "nothing listens on port $port"
    done
}

# What a server of start_nginx listens on to stand in for the update server: the sandbox's port,
# with its TLS certificate.
sandbox_tls_listen() {
    echo "127.0.0.1:$(sandbox_info port) ssl; ssl_certificate $(sandbox_info tls_cert); ssl_certificate_key $(sandbox_info tls_key)"
}

# Wine left nothing of its own in the home folder: no menu entries, desktop files or file types.
expect_home_untouched_by_wine() {
    local left
    left="$(cd "$home" && find .local .config -mindepth 1 2>/dev/null | grep -iE 'wine|applications|mime|menus|desktop-directories' || true)"
    [ -z "$left" ] || fail "Wine wrote into the home folder: $left"
}
