#!/usr/bin/env bash
# Builds what the benchmark needs (its own build folders) and runs it pinned to one CPU; writes bench/RESULTS.md.
# Usage: bench/run.sh [--rounds N]. Not part of the tests; takes a few minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host=${ZELVOR_BENCH_HOST_BUILD:-$root/build/bench-host}

# The PE32 programs where this machine runs 32-bit code, their x86-64 twins under 64-bit Wine where it cannot
# (ZELVOR_E2E_ARCH=x86|x64 forces either).
arch=$("$root/scripts/e2e-arch.sh") || exit 1
if [ "$arch" = x86 ]; then
    windows=${ZELVOR_BENCH_WINDOWS_BUILD:-$root/build/bench-win}
    toolchain=$root/cmake/mingw-i686.cmake
    command -v makensis >/dev/null || { echo "bench/run.sh: makensis is missing (Debian package nsis)" >&2; exit 1; }
else
    windows=${ZELVOR_BENCH_WINDOWS_BUILD:-$root/build/bench-win-x64}
    toolchain=$root/cmake/mingw-x86_64.cmake
fi

cmake -S "$root" -B "$windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build "$windows" --target ZelvorInstaller BenchFloor BenchLimit BenchLimitWindow BenchLimitShell BenchDesktop \
      >/dev/null

# The native install-tag benchmark: a Release build without sanitizers.
host_args=()
if [ -f "$root/bench/tag_lookup.cpp" ]; then
    cmake -S "$root" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVOR_SANITIZE=OFF >/dev/null
    cmake --build "$host" --target bench_tag_lookup >/dev/null
    host_args=(--host-build "$host")
fi

# One CPU for everything the run starts: Xvfb, the Wine server, every program.
cpu=$(( $(nproc) - 1 ))
exec taskset -c "$cpu" /usr/bin/python3 "$root/bench/bench.py" --arch "$arch" --windows-build "$windows" \
    "${host_args[@]}" "$@"
