#!/usr/bin/env bash
# Decides which stub the end-to-end layer runs, and says why: prints "x86" (the PE32 stub under Wine) or "x64" (the
# x86-64 twin under 64-bit Wine) on stdout and one line with the reason on stderr. ZELVOR_E2E_ARCH=x86|x64 forces
# either; otherwise a tiny PE32 program of ours is started under 32-bit Wine and must end with its known exit code.
# Exits 1 with one line naming what is missing when Wine or the compiler for the probe is not there.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

case "${ZELVOR_E2E_ARCH:-}" in
x86)
    echo "ZELVOR_E2E_ARCH=x86: end-to-end tests run the PE32 stub under Wine" >&2
    echo x86
    exit 0
    ;;
x64)
    echo "ZELVOR_E2E_ARCH=x64: end-to-end tests run the x86-64 twin under 64-bit Wine" >&2
    echo x64
    exit 0
    ;;
"") ;;
*)
    echo "ZELVOR_E2E_ARCH must be x86 or x64, not '$ZELVOR_E2E_ARCH'" >&2
    exit 1
    ;;
esac

for tool in wine wineserver; do
    if ! command -v "$tool" >/dev/null; then
        echo "Wine is missing ($tool is not on the PATH): install it with scripts/setup.sh (Debian packages wine, wine32, wine64)" >&2
        exit 1
    fi
done
if [ ! -x /usr/lib/wine/wine64 ]; then
    echo "64-bit Wine is missing (/usr/lib/wine/wine64): install it with scripts/setup.sh (Debian package wine64)" >&2
    exit 1
fi
if ! command -v i686-w64-mingw32-gcc >/dev/null; then
    echo "the probe's compiler is missing (i686-w64-mingw32-gcc): install it with scripts/setup.sh (Debian package gcc-mingw-w64-i686)" >&2
    exit 1
fi

probe_dir=$root/build/arch-probe
probe=$probe_dir/arch-probe.exe
mkdir -p "$probe_dir"
if [ ! -f "$probe" ] || [ "$root/scripts/arch-probe.c" -nt "$probe" ]; then
    i686-w64-mingw32-gcc -Os -s "$root/scripts/arch-probe.c" -o "$probe" || exit 1
fi
prefix=$("$root/scripts/wineprefix.sh" "$probe_dir/wineprefix") || exit 1

if [ ! -x /usr/lib/wine/wine ]; then
    echo "32-bit Wine is not installed (Debian package wine32:i386): end-to-end tests run the x86-64 twin under 64-bit Wine" >&2
    echo x64
    exit 0
fi
# A kernel without 32-bit support refuses the loader itself; asked through bash, whose exec reports the kernel's
# refusal, rather than through a program that would hand the file to /bin/sh as a script and report its errors.
if ! loader=$(bash -c '"$0" --version' /usr/lib/wine/wine 2>&1) && [[ $loader == *"Exec format error"* ]]; then
    echo "this machine cannot execute 32-bit code (the kernel refuses /usr/lib/wine/wine: Exec format error): end-to-end tests run the x86-64 twin under 64-bit Wine" >&2
    echo x64
    exit 0
fi
output=$(cd "$probe_dir" && WINEPREFIX=$prefix WINEDEBUG=-all DISPLAY= timeout 120 /usr/lib/wine/wine "$probe" 2>&1)
status=$?
if [ "$status" -eq 42 ]; then
    echo "this machine runs 32-bit code: end-to-end tests run the PE32 stub under Wine" >&2
    echo x86
    exit 0
fi
why=$(printf '%s' "$output" | tr '\n' ' ' | cut -c1-120)
echo "this machine cannot execute 32-bit code (32-bit Wine gave exit status $status${why:+: $why}): end-to-end tests run the x86-64 twin under 64-bit Wine" >&2
echo x64
