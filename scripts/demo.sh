#!/usr/bin/env bash
# Builds the stub with the demo payload and runs it under Wine, showing what it did. Where this machine cannot
# execute 32-bit code, it runs the x86-64 twin of the stub under 64-bit Wine instead, and says so first. Each phase
# says what it does as it starts and how long it took; a long step says every few seconds that it is still running.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/progress.sh
started=$SECONDS
scripts/setup.sh demo

phase "architecture (a small PE32 program of ours started under Wine)"
arch_out=$(mktemp)
arch_log=$(mktemp)
talk sh -c 'scripts/e2e-arch.sh --no-guest >"$1" 2>"$2"' probe "$arch_out" "$arch_log" || {
    cat "$arch_log" >&2
    rm -f "$arch_out" "$arch_log"
    exit 1
}
arch=$(cat "$arch_out")
echo "architecture: $arch ($(cat "$arch_log"))"
rm -f "$arch_out" "$arch_log"
export ZELVOR_E2E_ARCH=$arch
phase_done

# The PE32 stub is the product, built either way; the twin only where it is the one that can run.
presets=(windows)
[ "$arch" = x64 ] && presets+=(windows-x64)
phase "configure (${presets[*]})"
for preset in "${presets[@]}"; do
    talk cmake --preset "$preset"
done
phase_done

phase "build (the stub with the demo payload, and the host tools that pack it)"
for preset in "${presets[@]}"; do
    echo "   $preset: build/$preset"
    talk --every 5 cmake --build --preset "$preset" --target ZelvorInstaller RunAndReport
done
phase_done

phase "run (the stub under Wine)"
talk /usr/bin/python3 -u scripts/demo.py
phase_done
echo "demo: done in $((SECONDS - started)) s"
