#!/usr/bin/env bash
# run-installed-launcher.sh: starts the installed velmora-launcher as a new user would, on a fresh
# X display with a window manager and a session bus, in an empty home folder. On a Linux machine
# the host check refuses: the window must show the refusal, read through AT-SPI as a screen reader
# reads it; then the window is closed as a user closes it and the launcher must end with status 1,
# the refusal also on its standard error.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../../sandbox/lib.sh"
fail() { echo "run-installed-launcher: $*" >&2; exit 1; }
refusal="This Mac client requires Apple silicon and macOS 26.4 or later."
launcher=/usr/bin/velmora-launcher
[ -x "$launcher" ] || fail "$launcher is not installed"

work="$(mktemp -d)"
home="$work/home"
mkdir -m 0700 "$home" "$work/runtime"
sandbox_start_display
trap 'sandbox_stop_display; rm -rf "$work"' EXIT

check() {
    local launcher_pid window left status=0
    "$launcher" >"$work/out" 2>&1 &
    launcher_pid=$!
    /usr/bin/python3 "$here/../support/accessible-tree.py" velmora-launcher --until "$refusal" \
        >"$work/tree" || { cat "$work/tree" "$work/out"; kill "$launcher_pid"; return 1; }
    echo "run-installed-launcher: the window reads, through AT-SPI:"
    sed 's/^/    /' "$work/tree"
    mkdir -p "${VELMORA_ARTIFACTS:-$work}"
    import -window root "${VELMORA_ARTIFACTS:-$work}/installed-launcher.png"
    window="$(wmctrl -l -p | awk -v pid="$launcher_pid" '$3 == pid { print $1; exit }')"
    [ -n "$window" ] || { kill "$launcher_pid"; echo "no window of pid $launcher_pid" >&2; return 1; }
    wmctrl -i -c "$window"
    for _ in $(seq 100); do
        kill -0 "$launcher_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$launcher_pid" 2>/dev/null && { kill -9 "$launcher_pid"; echo "closing did not end it" >&2; return 1; }
    wait "$launcher_pid" || status=$?
    echo "run-installed-launcher: closed, exit status $status"
    [ "$status" -eq 1 ] || { cat "$work/out"; echo "a closed report must end with status 1" >&2; return 1; }
    grep -qxF "velmora-launcher: $refusal" "$work/out" ||
        { cat "$work/out"; echo "the refusal is not on standard error" >&2; return 1; }
    # A launch refused at the host check writes nothing, not even a folder in the home folder.
    left="$(cd "$HOME" && find . -mindepth 1)"
    [ -z "$left" ] || { echo "the launcher left in the home folder: $left" >&2; return 1; }
}
export -f check
export here launcher refusal work
# The accessibility bridge talks over the session bus; Qt joins it only when asked to.
# The bus daemons' chatter goes to a file, shown only when the check fails.
HOME="$home" XDG_RUNTIME_DIR="$work/runtime" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    dbus-run-session -- bash -c check 2>"$work/bus.log" ||
    { cat "$work/bus.log" >&2; fail "the installed launcher did not show \"$refusal\""; }
