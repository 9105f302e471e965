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
for src in tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
    sources=$(sed -n 's#^// sources:##p' "$src" | head -n 1)
    clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I. \
        "$src" $sources -o "$out/$name"
    corpus="$out/corpus/$name"
    mkdir -p "$corpus"
    seeds="tests/fuzz/seeds/$name"
    [ -d "$seeds" ] || seeds=""
    # Crashes found earlier are kept as regression inputs and replayed first.
    regressions="tests/fuzz/regressions/$name"
    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        "$out/$name" "$regressions"/* || status=1
    fi
    echo "== $name: ${seconds}s"
    if ! "$out/$name" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/$name-" \
        "$corpus" $seeds 2>"$out/$name.log"; then
        tail -n 40 "$out/$name.log"
        status=1
    else
        grep -E "stat::number_of_executed_units|INFO: .*corpus" "$out/$name.log" | tail -n 2 || true
    fi
done
exit $status
