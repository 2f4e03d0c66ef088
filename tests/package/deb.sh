#!/usr/bin/env bash
# deb.sh RELEASE_BUILD_DIR: makes the Debian package of a built release-profile tree with CPack,
# checks it with lintian and its contents, installs it with dpkg, runs the installed publisher and
# the installed launcher (under Xvfb, in an empty home folder, where it must show its refusal of a
# machine that is not an Apple-silicon Mac), removes the package and checks that nothing of it is
# left. Needs root, as dpkg does.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 RELEASE_BUILD_DIR" >&2; exit 2; }
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
fail() { echo "deb: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "dpkg needs root"

(cd "$build" && cpack -G DEB >/dev/null)
package="$(ls -t "$build"/velmora-launcher_*.deb | head -n 1)"
[ -f "$package" ] || fail "cpack made no package"
name="$(dpkg-deb -f "$package" Package)"
depends="$(dpkg-deb -f "$package" Depends)"
[[ "$depends" == *libqt6widgets6* ]] || fail "the package does not depend on Qt Widgets: $depends"
[[ "$depends" == *libqt6svg6* ]] || fail "the package does not depend on Qt's svg icon engine: $depends"

# Errors fail the package; warnings are shown, and each one is accounted for where it is made.
lintian --fail-on error --tag-display-limit 0 "$package" || fail "lintian refused $package"

unpacked="$(mktemp -d)"
dpkg-deb -x "$package" "$unpacked"
"$here/check-layout.sh" "$unpacked"
files="$(cd "$unpacked" && find . -type f | sort)"
rm -rf "$unpacked"

dpkg -i "$package" >/dev/null
trap 'dpkg -r "$name" >/dev/null 2>&1 || true' EXIT
while read -r file; do
    [ -f "/${file#./}" ] || fail "/${file#./} was not installed"
done <<<"$files"
velmora-publish --help >/dev/null || fail "the installed velmora-publish does not run"
[ "$(velmora-launcher --version)" = "velmora-launcher $(dpkg-deb -f "$package" Version)" ] ||
    fail "the installed launcher's version is not the package's"
man -w velmora-launcher >/dev/null || fail "man does not find velmora-launcher(1)"
desktop-file-validate /usr/share/applications/*Launcher.desktop || fail "the installed entry is refused"
VELMORA_ARTIFACTS="$build/artifacts" "$here/run-installed-launcher.sh" || fail "the installed launcher did not show its refusal"

dpkg -r "$name" >/dev/null
trap - EXIT
while read -r file; do
    [ ! -e "/${file#./}" ] || fail "/${file#./} was left behind"
done <<<"$files"
dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" && fail "$name is still installed"
echo "deb: $package installs and removes cleanly"
