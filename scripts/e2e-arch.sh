#!/usr/bin/env bash
# Decides which stub the end-to-end layer runs, and says why: prints "x86" (the PE32 stub under Wine), "x86-vm" (the
# PE32 stub under 32-bit Wine inside the 32-bit guest of scripts/guest-image.sh, where this machine cannot execute
# 32-bit code itself) or "x64" (the x86-64 twin under 64-bit Wine) on stdout and one line with the reason on stderr.
# ZELVOR_E2E_ARCH=x86|x86-vm|x64 forces one (x86-vm only when asked for); otherwise a tiny PE32 program of ours is
# started under 32-bit Wine and must end with its known exit code, and where it cannot run the twin is taken.
# With --no-guest (the demo, the benchmark: they run on this machine only) the answer is never x86-vm.
# Exits 1 with one line naming what is missing when Wine or the compiler for the probe is not there.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
guest=yes
[ "${1:-}" = --no-guest ] && guest=no

case "${ZELVOR_E2E_ARCH:-}" in
x86)
    echo "ZELVOR_E2E_ARCH=x86: end-to-end tests run the PE32 stub under Wine" >&2
    echo x86
    exit 0
    ;;
x86-vm)
    if [ "$guest" = yes ]; then
        echo "ZELVOR_E2E_ARCH=x86-vm: end-to-end tests run the PE32 stub under 32-bit Wine in the guest (qemu-system-i386)" >&2
        echo x86-vm
    else
        echo "ZELVOR_E2E_ARCH=x86-vm, but this runs on this machine only: the x86-64 twin under 64-bit Wine" >&2
        echo x64
    fi
    exit 0
    ;;
x64)
    echo "ZELVOR_E2E_ARCH=x64: end-to-end tests run the x86-64 twin under 64-bit Wine" >&2
    echo x64
    exit 0
    ;;
"") ;;
*)
    echo "ZELVOR_E2E_ARCH must be x86, x86-vm or x64, not '$ZELVOR_E2E_ARCH'" >&2
    exit 1
    ;;
esac

# Where this machine cannot run the PE32 stub itself: the twin, and a word on the guest, which runs only when asked
# for (ZELVOR_E2E_ARCH=x86-vm) until its table fits the test command's time on this kind of machine.
no_32_bit() {
    local why=$1 guest_note=""
    [ "$guest" = yes ] && guest_note="; ZELVOR_E2E_ARCH=x86-vm runs the PE32 stub in the 32-bit guest instead"
    echo "this machine cannot execute 32-bit code ($why): end-to-end tests run the x86-64 twin under 64-bit Wine$guest_note" >&2
    echo x64
    exit 0
}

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
    no_32_bit "the kernel refuses /usr/lib/wine/wine: Exec format error"
fi
output=$(cd "$probe_dir" && WINEPREFIX=$prefix WINEDEBUG=-all DISPLAY= timeout 120 /usr/lib/wine/wine "$probe" 2>&1)
status=$?
if [ "$status" -eq 42 ]; then
    echo "this machine runs 32-bit code: end-to-end tests run the PE32 stub under Wine" >&2
    echo x86
    exit 0
fi
why=$(printf '%s' "$output" | tr '\n' ' ' | cut -c1-120)
no_32_bit "32-bit Wine gave exit status $status${why:+: $why}"
