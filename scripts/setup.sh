#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12; quick when everything is already there.
set -euo pipefail
# Usage: scripts/setup.sh [demo]: with "demo", only what scripts/demo.sh uses; without, everything the tests use too.
. "$(dirname "$0")/progress.sh"
profile=${1:-all}
# What the demo uses: the Windows build (mingw-w64 for the stub and its twin, the host compiler and CLI11 for the
# tools the build packs with) and Wine under Xvfb, with xdotool to read and close the boxes.
demo_packages=(cmake ninja-build g++ libcli11-dev
               g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
               wine wine32 wine64 xvfb xauth xdotool python3)
# What the tests use besides: GoogleTest and Google Benchmark, clang (fuzzing, the formatting check, the
# freestanding WebAssembly build of the stamping library with lld, llvm and libc++'s wasm32 headers), signing,
# fault injection, nginx and its sources for the module, HTTP clients, the release's packaging and its checks,
# fonts and locales for the boxes of other code pages, a compiler cache for the builds of the test command, and the
# 32-bit guest that can run the PE32 stub where this machine cannot (qemu-system-i386, and what scripts/guest-image.sh
# builds its image with: apt, dpkg-deb, cpio, mkfs.ext4).
test_packages=(libgtest-dev libbenchmark-dev clang clang-format libclang-rt-14-dev lld llvm libc++-dev-wasm32 wasi-libc
               x11-apps imagemagick osslsigncode openssl strace python3-pytest nsis fonts-wqy-microhei locales
               nginx-light nginx-dev curl wget aria2 wrk help2man dpkg-dev file lintian git ccache
               qemu-system-x86 cpio e2fsprogs debian-archive-keyring)
case "$profile" in
demo) packages=("${demo_packages[@]}") ;;
all) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
*)
    echo "usage: scripts/setup.sh [demo]" >&2
    exit 2
    ;;
esac
phase "packages ($profile: ${#packages[@]})"
missing=()
for p in "${packages[@]}"; do
    # wine32 is an i386 package; dpkg names it with its architecture.
    name=$p
    [ "$p" = wine32 ] && name=wine32:i386
    dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
if [ ${#missing[@]} -ne 0 ]; then
    echo "   installing ${#missing[@]} of them: ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo_cmd dpkg --add-architecture i386
    fi
    echo "   reading the package lists (apt-get update)"
    talk $sudo_cmd apt-get update -qq
    # apt's own progress, a line per package fetched, unpacked and set up.
    talk env DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -o Dpkg::Use-Pty=0 "${missing[@]}" |
        grep --line-buffered -E '^   (Get:|Unpacking|Setting up|E:|W:|---|\.\.\.|   )' || true
    for p in "${missing[@]}"; do
        name=$p
        [ "$p" = wine32 ] && name=wine32:i386
        if ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
            echo "setup.sh: $p did not install (apt-get install failed)" >&2
            exit 1
        fi
    done
else
    echo "   all installed"
fi
if [ "$profile" = demo ]; then
    phase_done
    exit 0
fi
# Wine takes the system's ANSI code page from the locale of its process (LANG, LC_ALL), and only from one glibc
# knows: the install tag's tests run the stub in these.
for name in en_US ja_JP zh_CN el_GR; do
    if ! locale -a 2>/dev/null | grep -qx "$name.utf8"; then
        echo "Generating the locale $name.UTF-8"
        $sudo_cmd localedef -i "$name" -f UTF-8 "$name.UTF-8"
    fi
done
"$(dirname "$0")/../serve/edge/install-workerd.sh" >/dev/null || echo "setup.sh: workerd did not install" >&2
phase_done
