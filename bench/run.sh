#!/usr/bin/env bash
# Builds what the benchmark needs (its own build folders) and runs it pinned to one CPU; writes bench/RESULTS.md.
# Usage: bench/run.sh [--rounds N]. Not part of the tests; takes a few minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
windows=${ZELVOR_BENCH_WINDOWS_BUILD:-$root/build/bench-win}
host=${ZELVOR_BENCH_HOST_BUILD:-$root/build/bench-host}

command -v makensis >/dev/null || { echo "bench/run.sh: makensis is missing (Debian package nsis)" >&2; exit 1; }

cmake -S "$root" -B "$windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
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
exec taskset -c "$cpu" /usr/bin/python3 "$root/bench/bench.py" --windows-build "$windows" "${host_args[@]}" "$@"
