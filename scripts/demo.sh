#!/usr/bin/env bash
# Builds the stub with the demo payload and runs it under Wine, showing what it did.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target ZelvorInstaller RunAndReport >/dev/null
/usr/bin/python3 scripts/demo.py
