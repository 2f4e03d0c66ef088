#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, only when some are missing;
# with --packaging, also what checking the release's Debian package takes (lintian, and AT-SPI to
# read the installed launcher's window as a screen reader does).
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config git
    libssl-dev openssl libcurl4-openssl-dev nlohmann-json3-dev libzstd-dev
    qt6-base-dev libqt6dbus6 libqt6svg6 libxcb1-dev libxcb-ewmh-dev
    libgtest-dev
    clang-14 libclang-rt-14-dev clang-format-14
    nginx xvfb openbox imagemagick x11-utils xauth dbus dbus-x11 python3 procps wmctrl time
    desktop-file-utils appstream
    # The installed manual pages are checked as man renders them.
    man-db groff-base
    # The publisher: strace shows in its tests which stored files a run opens; the serving
    # configurations are tested with apache2 and caddy as well as nginx; rsync as the README uses it.
    strace apache2 caddy rsync
    # The benches: zsync, the baseline of deltas; and the sources of the real-kind data set,
    # Frozen-Bubble's art and sounds (converted with ImageMagick and sox) and iso-codes' JSON.
    zsync sox frozen-bubble-data iso-codes
    # The AT-SPI bus, which the accessibility tests start on their own session bus.
    at-spi2-core
    # The sandbox's game runtime: Debian's Wine with the X extensions and fonts it draws with, the
    # cross compiler of the Windows game, and the locales the game runs under.
    wine64 fonts-wine libxrender1 libxrandr2 libxi6 libxcursor1 libxfixes3 libxinerama1 libxcomposite1
    gcc-mingw-w64-x86-64 locales
)
if [ "${1:-}" = --packaging ]; then
    packages+=(lintian python3-pyatspi gir1.2-atspi-2.0)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The game runs under the Turkish locale; Linux Wine garbles non-ASCII file names without it.
if ! locale -a 2>/dev/null | grep -qix 'tr_TR.utf-\?8'; then
    echo "Generating the locale tr_TR.UTF-8"
    "${sudo[@]}" localedef -i tr_TR -f UTF-8 tr_TR.UTF-8
fi
