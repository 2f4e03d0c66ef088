# Shared by the sandbox scripts: where the sandbox build is and what its profile says.
# The build tree is VELMORA_BUILD_DIR when set, else the demo build, else the dev build.

sandbox_fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

sandbox_build_dir() {
    local root
    root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
    if [ -n "${VELMORA_BUILD_DIR:-}" ]; then
        echo "$VELMORA_BUILD_DIR"
        return
    fi
    for preset in demo dev; do
        if [ -f "$root/build/$preset/sandbox/info" ]; then
            echo "$root/build/$preset"
            return
        fi
    done
    sandbox_fail "no sandbox build found; run sandbox/demo or build a preset first"
}

# The value of one key of the sandbox's info file.
sandbox_info() {
    local info
    info="$(sandbox_build_dir)/sandbox/info"
    [ -f "$info" ] || sandbox_fail "$info is missing; build the velmora-sandbox target"
    sed -n "s/^$1=//p" "$info"
}

# The installation's state folder inside a home folder.
sandbox_state() {
    echo "$1/Library/Application Support/Velmora/Standalone-V41-IronTide-ARM-1"
}

# A copy of a fixture tree for one installation. Files that nothing changes in place are second
# links to the fixture's (the runtime and the prefix hold some 1.3 GB of them); Wine's registry
# files, which it rewrites, and the small files beside them are copies of the installation's own.
# Where links cannot be made (another file system), everything is copied.
sandbox_clone_tree() {
    local from="$1" to="$2"
    if ! cp -a -l "$from" "$to" 2>/dev/null; then
        rm -rf "$to"
        cp -a "$from" "$to"
        return
    fi
    find "$to" -type f \( -name '*.reg' -o -size -64k \) \
        -exec sh -c 'for file; do cp -p "$file" "$file.copy" && mv "$file.copy" "$file"; done' _ {} +
}

# Ends the Wine processes that an installation's game left behind (wineserver stays a few
# seconds after the game) and waits for them.
sandbox_stop_wine() {
    local state="$1"
    [ -x "$state/Runtime/wine/bin/wineserver" ] || return 0
    WINEPREFIX="$state/Prefix" "$state/Runtime/wine/bin/wineserver" -k 2>/dev/null || true
    WINEPREFIX="$state/Prefix" timeout 10 "$state/Runtime/wine/bin/wineserver" -w 2>/dev/null || true
}

# Starts Xvfb on a free display with openbox on it, exports DISPLAY, and stops both when the
# calling script exits.
sandbox_start_display() {
    local displays
    displays="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$displays" >/dev/null 2>&1 &
    SANDBOX_XVFB_PID=$!
    trap sandbox_stop_display EXIT
    for _ in $(seq 100); do
        [ -s "$displays" ] && break
        kill -0 "$SANDBOX_XVFB_PID" 2>/dev/null || sandbox_fail "Xvfb did not start"
        sleep 0.1
    done
    [ -s "$displays" ] || sandbox_fail "Xvfb did not report its display"
    export DISPLAY=":$(head -n1 "$displays")"
    rm -f "$displays"
    if command -v openbox >/dev/null; then
        openbox >/dev/null 2>&1 &
        SANDBOX_WM_PID=$!
        sleep 0.5
    fi
}

sandbox_stop_display() {
    [ -n "${SANDBOX_WM_PID:-}" ] && kill "$SANDBOX_WM_PID" 2>/dev/null
    [ -n "${SANDBOX_XVFB_PID:-}" ] && kill "$SANDBOX_XVFB_PID" 2>/dev/null
    return 0
}

# A copy of the released game folder as version 2 of the demo's update: config.pk changed,
# Wea245.bmp added, Wea244.bmp removed. Extra arguments name further files to change. The client
# manifest stays out: an update never touches it.
sandbox_make_release_v2() {
    local dir="$1" path
    shift
    rm -rf "$dir"
    cp -R "$(sandbox_info release)" "$dir"
    for path in data/Config/config.pk "$@"; do
        printf 'sandbox update v2\n' >>"$dir/$path"
    done
    cp "$dir/data/HyperText/Wea244.bmp" "$dir/data/HyperText/Wea245.bmp"
    printf 'v2' >>"$dir/data/HyperText/Wea245.bmp"
    rm "$dir/data/HyperText/Wea244.bmp" "$dir/client-manifest.json"
}

# Publishes a release folder as version VERSION into OUT, signed with the sandbox key, on top of
# the pinned baseline and the listing already published in OUT if there is one.
sandbox_publish() {
    local release="$1" version="$2" out="$3" previous=()
    [ -f "$out/updates/production-v1/mac.json" ] && previous=(--previous "$out/updates/production-v1/mac.json")
    "$(sandbox_info publish)" publish --key "$(sandbox_info key_pem)" --baseline "$(sandbox_info pins_json)" \
        --release "$release" --version "$version" "${previous[@]}" --out "$out"
}
