#!/usr/bin/env bash
# check-layout.sh ROOT: checks an installation under ROOT/usr for what a desktop needs of it: both
# programs, a desktop entry that desktop-file-validate accepts and whose program, icon and window
# class are the installed ones, the AppStream metainfo that goes with them, and both manual pages.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 ROOT" >&2; exit 2; }
usr="$1/usr"
fail() { echo "check-layout: $*" >&2; exit 1; }

for program in velmora-launcher velmora-publish; do
    [ -x "$usr/bin/$program" ] || fail "$usr/bin/$program is missing or not executable"
done
entries=("$usr"/share/applications/*.desktop)
[ ${#entries[@]} -eq 1 ] && [ -f "${entries[0]}" ] || fail "expected one desktop entry in $usr/share/applications"
entry="${entries[0]}"
desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(value Exec)" = velmora-launcher ] || fail "Exec is not the installed launcher"
[ "$(value StartupWMClass)" = velmora-launcher ] || fail "StartupWMClass is not the launcher's window class"
[ "$(value Icon)" = "$(basename "$entry" .desktop)" ] || fail "the icon is not named after the entry"
icon="$usr/share/icons/hicolor/scalable/apps/$(value Icon).svg"
[ -f "$icon" ] || fail "the icon $icon is missing"
python3 -c 'import sys, xml.etree.ElementTree as t; sys.exit(t.parse(sys.argv[1]).getroot().tag != "{http://www.w3.org/2000/svg}svg")' "$icon" \
    || fail "$icon is not an SVG document"

# The AppStream metainfo, checked with the entry and the icon it names, as software centres read
# them; no network, so its web addresses are not fetched.
metainfo="$usr/share/metainfo/$(basename "$entry" .desktop).metainfo.xml"
[ -f "$metainfo" ] || fail "the AppStream metainfo $metainfo is missing"
appstreamcli validate-tree --no-net "$1" >/dev/null || {
    appstreamcli validate-tree --no-net "$1" >&2
    fail "appstreamcli refused the metainfo in $usr/share/metainfo"
}

# Each program's manual page, compressed, read as man and lintian read it: no formatting warnings
# (man exits 0 after them; they are on its standard error) and a NAME line that whatis can index.
for program in velmora-launcher velmora-publish; do
    page="$usr/share/man/man1/$program.1.gz"
    [ -f "$page" ] || fail "the manual page $page is missing"
    gzip -t "$page" || fail "$page is not gzip-compressed"
    warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "man warns about $page: $warnings"
    lexgrog "$page" | grep -q "$program - " || fail "the NAME section of $page is not what whatis can read"
done
