#!/usr/bin/env bash
# screenshot.sh DISPLAY OUT.png — saves the whole screen of an X display, for test artifacts.
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 DISPLAY OUT.png" >&2
    exit 2
fi
mkdir -p "$(dirname "$2")"
DISPLAY="$1" import -window root "$2"
