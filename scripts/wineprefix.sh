#!/usr/bin/env bash
# Makes a Wine prefix (once; ~15 s) and prints its path. Usage: scripts/wineprefix.sh DIR
# The prefix is a 64-bit one made by the 64-bit loader, so that it works on every machine: it runs x86-64 programs,
# and 32-bit ones too where the machine executes 32-bit code. On failure: wineboot's output and one line naming the
# cause on stderr, nothing on stdout, and exit status 1.
set -uo pipefail
prefix=$(realpath -m "$1")
loader=/usr/lib/wine/wine64
if [ ! -x "$loader" ] || ! command -v wineserver >/dev/null; then
    echo "wineprefix.sh: 64-bit Wine is missing ($loader, wineserver): install it with scripts/setup.sh (Debian packages wine, wine64)" >&2
    exit 1
fi
if [ -f "$prefix/system.reg" ]; then
    echo "$prefix"
    exit 0
fi
mkdir -p "$prefix"
log=$(mktemp)
WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all DISPLAY= timeout 300 "$loader" wineboot -i >"$log" 2>&1
status=$?
WINEPREFIX=$prefix timeout 120 wineserver -w >>"$log" 2>&1
if [ "$status" -ne 0 ] || [ ! -f "$prefix/system.reg" ]; then
    cat "$log" >&2
    echo "wineprefix.sh: wineboot could not make the Wine prefix $prefix (exit status $status; its output is above)" >&2
    rm -f "$log"
    rm -rf "$prefix"
    exit 1
fi
rm -f "$log"
echo "$prefix"
