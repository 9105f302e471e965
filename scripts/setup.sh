#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12; quick when everything is already there.
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev clang clang-format libclang-rt-14-dev lld
          llvm libc++-dev-wasm32 wasi-libc
          g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
          wine wine32 wine64
          xvfb xauth xdotool x11-apps imagemagick osslsigncode openssl strace python3 python3-pytest nsis libcli11-dev
          fonts-wqy-microhei locales nginx-light nginx-dev curl wget aria2 wrk
          help2man dpkg-dev file lintian git)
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
    echo "Installing: ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo_cmd dpkg --add-architecture i386
    fi
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
# Wine takes the system's ANSI code page from the locale of its process (LANG, LC_ALL), and only from one glibc
# knows: the install tag's tests run the stub in these.
for name in en_US ja_JP zh_CN el_GR; do
    if ! locale -a 2>/dev/null | grep -qx "$name.utf8"; then
        echo "Generating the locale $name.UTF-8"
        $sudo_cmd localedef -i "$name" -f UTF-8 "$name.UTF-8"
    fi
done
