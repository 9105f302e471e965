#!/usr/bin/env bash
# Builds every libFuzzer target in tests/fuzz (ASan + UBSan) and runs each for the given seconds.
# A target file names the core sources it needs on a line "// sources: a.cpp b.cpp".
# Usage: scripts/fuzz.sh [seconds-per-target] [target-name...]   (corpora kept in build/fuzz/corpus/<name>)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
shift || true
out=build/fuzz
mkdir -p "$out"
status=0

# Real signed and stamped programs as extra seeds for the PE library's target, when the Windows build and the
# signing tools are there: a small program of the build, signed with a throwaway certificate, then stamped.
real_seeds() {
    local dir=$out/real-seeds/fuzz_pe program=build/windows/bin/RunAndReport.exe
    local stamp=build/windows/host-tools/bin/zelvor-stamp
    [ -f "$program" ] && [ -x "$stamp" ] && command -v osslsigncode >/dev/null && command -v openssl >/dev/null ||
        return 0
    mkdir -p "$dir"
    [ -f "$dir/stamped.exe" ] && { echo "$dir"; return 0; }
    local keys
    keys=$(mktemp -d)
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zelvor fuzz seed" -keyout "$keys/key.pem" \
        -out "$keys/cert.pem" >/dev/null 2>&1 &&
        osslsigncode sign -certs "$keys/cert.pem" -key "$keys/key.pem" -in "$program" -out "$dir/signed.exe" \
            >/dev/null 2>&1 &&
        "$stamp" stamp "$dir/signed.exe" "$dir/stamped.exe" --text "brand=ZLVR&lang=en" >/dev/null 2>&1 &&
        "$stamp" stamp "$dir/signed.exe" "$dir/stamped-escaped.exe" --text "{ESC}a%20b" >/dev/null 2>&1
    rm -rf "$keys"
    [ -f "$dir/stamped.exe" ] && echo "$dir"
}

# The tools' version, as the CMake build hands it to tools/cli: from project(Zelvor VERSION ...).
version=$(sed -n 's/^project(Zelvor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
version_flags=(-DZELVOR_VERSION="\"$version\"" -DZELVOR_VERSION_MAJOR="\"${version%%.*}\""
               -DZELVOR_VERSION_MINOR="\"$(echo "$version" | cut -d. -f2)\"")

# The targets are built by ninja from a file written here: each source compiled once into an object of its own
# (shared by every target that names it), two at a time, again only when it or a header it reads changed, and through
# the compiler cache when the caller gives one (CMAKE_CXX_COMPILER_LAUNCHER, as scripts/test.sh does); each target
# links its own file's object and those of its sources.
targets=()
for src in tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
    targets+=("$name")
done
{
    echo "builddir = $out"
    echo "flags = -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I. $(printf "'%s' " "${version_flags[@]}")"
    echo "rule compile"
    echo "  command = ${CMAKE_CXX_COMPILER_LAUNCHER:-} clang++ \$flags -MD -MF \$out.d -c \$in -o \$out"
    echo "  depfile = \$out.d"
    echo "  deps = gcc"
    echo "  description = compiling \$in"
    echo "rule link"
    echo "  command = clang++ \$flags \$in -o \$out"
    echo "  description = linking \$out"
    declare -A objects=()
    for name in "${targets[@]}"; do
        src=tests/fuzz/$name.cpp
        sources=$(sed -n 's#^// sources:##p' "$src" | head -n 1)
        linked=()
        for source in $src $sources; do
            object=$out/obj/${source%.cpp}.o
            if [ -z "${objects[$object]:-}" ]; then
                echo "build $object: compile $source"
                objects[$object]=1
            fi
            linked+=("$object")
        done
        echo "build $out/$name: link ${linked[*]}"
    done
} >"$out/fuzz.ninja"
ninja -f "$out/fuzz.ninja" -j 2 $(printf "$out/%s " "${targets[@]}") >"$out/build.log" 2>&1 || {
    cat "$out/build.log"
    exit 1
}

for name in "${targets[@]}"; do
    corpus="$out/corpus/$name"
    mkdir -p "$corpus"
    # A target's seeds, or each folder of them when a generator writes one folder of the target's seeds.
    seeds=""
    [ -d "tests/fuzz/seeds/$name" ] && seeds=$(find "tests/fuzz/seeds/$name" -type f -printf '%h\n' | sort -u)
    flags=""
    extra=""
    if [ "$name" = fuzz_pe ]; then
        flags="-max_len=65536"
        extra=$(real_seeds)
    fi
    # The tool tests' hostile files (tests/tools/HostileFiles.cpp) seed the target that reads PE bytes.
    [ "$name" = fuzz_pe ] && extra="$extra tests/fuzz/seeds/hostile-files"
    # Crashes found earlier are kept as regression inputs and replayed first.
    regressions="tests/fuzz/regressions/$name"
    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        "$out/$name" "$regressions"/* || status=1
    fi
    echo "== $name: ${seconds}s"
    if ! "$out/$name" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/$name-" \
        $flags "$corpus" $seeds $extra 2>"$out/$name.log"; then
        tail -n 40 "$out/$name.log"
        status=1
    else
        grep -E "stat::number_of_executed_units|INFO: .*corpus" "$out/$name.log" | tail -n 2 || true
    fi
done
exit $status
