#!/usr/bin/env bash
# Builds the stub with the demo payload and runs it under Wine, showing what it did. Where this machine cannot
# execute 32-bit code, it runs the x86-64 twin of the stub under 64-bit Wine instead, and says so first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
arch=$(scripts/e2e-arch.sh 2>"${TMPDIR:-/tmp}/zelvor-demo-arch.$$") || {
    cat "${TMPDIR:-/tmp}/zelvor-demo-arch.$$" >&2
    rm -f "${TMPDIR:-/tmp}/zelvor-demo-arch.$$"
    exit 1
}
echo "architecture: $arch ($(cat "${TMPDIR:-/tmp}/zelvor-demo-arch.$$"))"
rm -f "${TMPDIR:-/tmp}/zelvor-demo-arch.$$"
export ZELVOR_E2E_ARCH=$arch
# The PE32 stub is the product, built either way; the twin only where it is the one that can run.
cmake --preset windows >/dev/null
cmake --build --preset windows --target ZelvorInstaller RunAndReport >/dev/null
if [ "$arch" = x64 ]; then
    cmake --preset windows-x64 >/dev/null
    cmake --build --preset windows-x64 --target ZelvorInstaller RunAndReport >/dev/null
fi
/usr/bin/python3 scripts/demo.py
