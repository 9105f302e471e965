#!/usr/bin/env bash
# Makes the Wine prefix the tests share (once; ~15 s) and reports its path. Usage: scripts/wineprefix.sh DIR
set -euo pipefail
prefix=$(realpath -m "$1")
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    WINEPREFIX=$prefix WINEDEBUG=-all DISPLAY= wineboot -i >/dev/null 2>&1
    WINEPREFIX=$prefix wineserver -w
fi
echo "$prefix"
