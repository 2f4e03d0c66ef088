#!/usr/bin/env bash
# install-layout.sh BUILD_DIR: installs the build under /usr in a fresh temporary folder and checks
# the result with check-layout.sh.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$1" --prefix /usr >/dev/null
"$(dirname "$0")/check-layout.sh" "$root"
echo "install-layout: ok"
