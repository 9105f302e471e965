#!/usr/bin/env bash
# Regenerates stamping/CodePageTables.inc, the stamping library's code-page tables, from Wine's own conversion: builds
# the generator (stamping/tables/GenerateCodePageTables.cpp) in the Windows build this machine can run (the PE32 one,
# build/windows, where it executes 32-bit code, else the x86-64 twin, build/windows-x64: scripts/e2e-arch.sh decides,
# ZELVOR_E2E_ARCH=x86|x64 forces either), runs it under Wine in that build's prefix, and replaces the file only when
# the generator succeeded. The per-code-page counts go to stderr. Usage: scripts/generate-code-pages.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

arch=$(scripts/e2e-arch.sh --no-guest)
case "$arch" in
x86)
    preset=windows
    wine=wine
    ;;
x64)
    preset=windows-x64
    wine=/usr/lib/wine/wine64
    ;;
*)
    echo "generate-code-pages.sh: unexpected architecture '$arch' from scripts/e2e-arch.sh" >&2
    exit 1
    ;;
esac
build=$root/build/$preset

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target GenerateCodePageTables
prefix=$(scripts/wineprefix.sh "$build/wineprefix")

target=$root/stamping/CodePageTables.inc
output=$(mktemp "$build/CodePageTables.inc.XXXXXX")
trap 'rm -f "$output"' EXIT
if ! WINEPREFIX=$prefix python3 tests/wine/retry_start.py "$wine" "$build/tables/GenerateCodePageTables.exe" >"$output"; then
    echo "generate-code-pages.sh: the generator failed under Wine ($preset build); $target is unchanged" >&2
    exit 1
fi
chmod 644 "$output"
mv "$output" "$target"
trap - EXIT
echo "wrote $target ($(wc -c <"$target") bytes) with the $preset build's generator" >&2
