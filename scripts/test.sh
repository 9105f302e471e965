#!/usr/bin/env bash
# Installs what is missing, builds the host and the Windows configuration, and runs every test:
# native unit and contract tests, the contract tests and resource checks under Wine, the fuzz targets
# briefly, and the end-to-end tests of the real stub under Wine and Xvfb.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1

passed=0
failed=0
step() {
    local name=$1
    shift
    echo "=== $name"
    if "$@"; then
        passed=$((passed + 1))
    else
        echo "=== $name FAILED"
        failed=$((failed + 1))
    fi
}

build_host() { cmake --preset host >/dev/null && cmake --build --preset host; }
build_windows() { cmake --preset windows >/dev/null && cmake --build --preset windows; }
windows_ctest() {
    WINEPREFIX=$(scripts/wineprefix.sh build/windows/wineprefix) ctest --preset windows
}

step "host build" build_host
step "host tests" ctest --preset host -j2
step "windows build" build_windows
step "windows tests under Wine" windows_ctest
step "fuzz targets (briefly)" scripts/fuzz.sh "${ZELVOR_FUZZ_SECONDS:-10}"
step "end-to-end tests under Wine" /usr/bin/python3 -m pytest -q tests/wine

echo "steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
