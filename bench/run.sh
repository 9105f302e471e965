#!/usr/bin/env bash
# Builds what the benchmark needs (its own build folders: one Windows tree per payload shape) and runs it pinned to
# one CPU; writes bench/RESULTS.md and bench/scaling.png.
# Usage: bench/run.sh [--rounds N] [--large-rounds N] [--shapes demo,64x1MB,8x64MB,10000x1KB]. Not part of the
# tests; the first run builds a stub with a 512 MiB payload and takes a while.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host=${ZELVOR_BENCH_HOST_BUILD:-$root/build/bench-host}
payloads=${ZELVOR_BENCH_PAYLOADS:-$root/build/bench-payloads}
python=/usr/bin/python3

shapes=demo,64x1MB,8x64MB,10000x1KB
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[$i]}" in
    --shapes) shapes=${args[$((i + 1))]:-} ;;
    --shapes=*) shapes=${args[$i]#--shapes=} ;;
    esac
done

# The plot is drawn with Debian's matplotlib; peak memory is taken by GNU time.
missing=()
"$python" -c "import matplotlib" 2>/dev/null || missing+=(python3-matplotlib)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
    echo "bench/run.sh: installing ${missing[*]}" >&2
    sudo=
    [ "$(id -u)" = 0 ] || sudo=sudo
    for attempt in 1 2 3 4 5; do
        $sudo apt-get install -y "${missing[@]}" >/dev/null && break
        echo "bench/run.sh: apt-get failed (the dpkg lock may be busy), attempt $attempt" >&2
        sleep 10
    done
    "$python" -c "import matplotlib" || { echo "bench/run.sh: python3-matplotlib is missing" >&2; exit 1; }
    [ -x /usr/bin/time ] || { echo "bench/run.sh: GNU time is missing (Debian package time)" >&2; exit 1; }
fi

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
targets=(ZelvorInstaller BenchFloor BenchLimit BenchLimitWindow BenchLimitShell BenchDesktop)

# build TREE [cmake options...]: configures and builds the stub and the benchmark programs in TREE; writes the
# seconds a build that packed a payload took to TREE/bench-build-seconds.
build() {
    local tree=$1
    shift
    cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=MinSizeRel "$@" \
        >/dev/null
    local start end log
    log=$tree/bench-build.log
    start=$(date +%s.%N)
    if ! cmake --build "$tree" --target "${targets[@]}" >"$log" 2>&1; then
        cat "$log" >&2
        exit 1
    fi
    end=$(date +%s.%N)
    if grep -q "Packing the" "$log"; then
        echo "$start $end" | awk '{ printf "%.1f\n", $2 - $1 }' >"$tree/bench-build-seconds"
    fi
}

# The demo tree also builds the two programs every payload carries and the host tools the other trees take.
build "$windows" -DZELVOR_PAYLOAD_LIST= -DZELVOR_PREBUILT_HOST_TOOLS=
cmake --build "$windows" --target ZelvorUpdaterSetup ZelvorUpdater >/dev/null
"$python" "$root/bench/payloads.py" --children "$windows/tests/children" --out "$payloads" --shapes "$shapes" \
    >/dev/null
IFS=, read -r -a shape_list <<<"$shapes"
for shape in "${shape_list[@]}"; do
    [ "$shape" = demo ] && continue
    echo "bench/run.sh: building the stub with the payload $shape" >&2
    build "$windows-$shape" -DZELVOR_PAYLOAD_LIST="$payloads/$shape/payload.tsv" \
        -DZELVOR_PREBUILT_HOST_TOOLS="$windows/host-tools/bin"
done

# The native install-tag benchmark: a Release build without sanitizers.
host_args=()
if [ -f "$root/bench/tag_lookup.cpp" ]; then
    cmake -S "$root" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVOR_SANITIZE=OFF >/dev/null
    cmake --build "$host" --target bench_tag_lookup >/dev/null
    host_args=(--host-build "$host")
fi

# One CPU for everything the run starts: Xvfb, the Wine server, every program, the host tools.
cpu=$(( $(nproc) - 1 ))
exec env ZELVOR_E2E_ARCH="$arch" taskset -c "$cpu" "$python" "$root/bench/bench.py" --windows-build "$windows" \
    --payloads "$payloads" --tools "$windows/host-tools/bin" "${host_args[@]}" "$@"
