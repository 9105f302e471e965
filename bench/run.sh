#!/usr/bin/env bash
# Builds what the benchmarks need (their own build folders: one Windows tree per payload shape) and runs them: the
# stub under Wine pinned to one CPU (bench/bench.py: bench/RESULTS.md and bench/scaling.png), the host tools natively
# (bench/tools.py: its section of bench/RESULTS.md) and the nginx tag module (bench/serve.sh: its section and
# bench/serve.png).
# Usage: bench/run.sh [--only wine,tools,serve,edge] [--rounds N] [--large-rounds N]
#                     [--shapes demo,64x1MB,8x64MB,10000x1KB]
# Not part of the tests; the first run builds a stub with a 512 MiB payload and takes a while.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host=${ZELVOR_BENCH_HOST_BUILD:-$root/build/bench-host}
payloads=${ZELVOR_BENCH_PAYLOADS:-$root/build/bench-payloads}
python=/usr/bin/python3

shapes=demo,64x1MB,8x64MB,10000x1KB
only=wine,tools,serve
args=()  # what bench/bench.py takes
while [ $# -gt 0 ]; do
    case "$1" in
    --only) only=${2:-}; shift 2; continue ;;
    --only=*) only=${1#--only=} ;;
    --shapes) shapes=${2:-}; args+=("$1" "$shapes"); shift 2; continue ;;
    --shapes=*) shapes=${1#--shapes=}; args+=("$1") ;;
    *) args+=("$1") ;;
    esac
    shift
done
part() { [[ ",$only," == *",$1,"* ]]; }
# The edge worker under workerd (bench/edge.sh: its section and bench/edge.png) needs none of the trees below.
if part edge; then
    echo "bench/run.sh: the edge worker under workerd" >&2
    "$root/bench/edge.sh"
    [ "$only" = edge ] && exit 0
fi
# The nginx tag module over HTTP and HTTPS (bench/serve.sh: its section and bench/serve.png) builds what it needs in
# the host and Windows presets' folders, none of the trees below.
if part serve; then
    echo "bench/run.sh: the nginx tag module" >&2
    "$root/bench/serve.sh"
    part tools || part wine || exit 0
fi

# The plot is drawn with Debian's matplotlib; peak memory is taken by GNU time.
missing=()
"$python" -c "import matplotlib" 2>/dev/null || missing+=(python3-matplotlib)
[ -x /usr/bin/time ] || missing+=(time)
command -v mkfs.xfs >/dev/null || missing+=(xfsprogs)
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
arch=$("$root/scripts/e2e-arch.sh" --no-guest) || exit 1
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
# The tools take the largest payload whatever the shapes of the run under Wine.
"$python" "$root/bench/payloads.py" --children "$windows/tests/children" --out "$payloads" --shapes "$shapes,8x64MB" \
    >/dev/null
cpu=$(( $(nproc) - 1 ))
if part tools; then
    echo "bench/run.sh: the host tools" >&2
    taskset -c "$cpu" "$python" "$root/bench/tools.py" --tools "$windows/host-tools/bin" --windows-build "$windows" \
        --payloads "$payloads"
fi
part wine || exit 0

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

# One CPU for everything the run starts: Xvfb, the Wine server, every program.
exec env ZELVOR_E2E_ARCH="$arch" taskset -c "$cpu" "$python" "$root/bench/bench.py" --windows-build "$windows" \
    --payloads "$payloads" --tools "$windows/host-tools/bin" "${host_args[@]}" "${args[@]}"
