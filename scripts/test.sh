#!/usr/bin/env bash
# Installs what is missing, builds the host and the Windows configuration, and runs every test: native unit and
# contract tests, the contract tests and resource checks under Wine, the fuzz targets briefly, the end-to-end tests of
# the real stub under Wine and Xvfb, and last a release made by scripts/release.sh, checked as installed
# (tests/release). The end-to-end layer runs the PE32 stub where this machine executes 32-bit code, and the x86-64
# twin under 64-bit Wine where it cannot (scripts/e2e-arch.sh decides, once, and says why; ZELVOR_E2E_ARCH=x86|x64
# forces either). The PE32 stub is built and checked statically either way.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/progress.sh
scripts/setup.sh || exit 1

# Which stub the Wine steps run; when Wine cannot be used at all, those steps fail with the probe's one line.
probe_log=$(mktemp)
arch=$(scripts/e2e-arch.sh 2>"$probe_log")
probe_status=$?
wine_problem=
if [ "$probe_status" -eq 0 ]; then
    echo "end-to-end architecture: $arch ($(cat "$probe_log"))"
    export ZELVOR_E2E_ARCH=$arch
else
    wine_problem=$(cat "$probe_log")
    arch=none
    echo "end-to-end architecture: none ($wine_problem)"
fi
rm -f "$probe_log"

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

wine_usable() {
    if [ -n "$wine_problem" ]; then
        echo "$wine_problem" >&2
        return 1
    fi
}

# A build prints its step counter every few seconds, and all its output when it fails.
build_host() { cmake --preset host >/dev/null && talk --every 5 cmake --build --preset host; }
build_windows() { cmake --preset windows >/dev/null && talk --every 5 cmake --build --preset windows; }
build_twin() { cmake --preset windows-x64 >/dev/null && talk --every 5 cmake --build --preset windows-x64; }
build_windows_tools() { cmake --preset windows-tools >/dev/null && talk --every 5 cmake --build --preset windows-tools; }
# The tools' command-line tests, against the Linux programs and the Windows ones under 64-bit Wine (which every
# machine here runs, whatever the end-to-end architecture).
tool_command_lines() { /usr/bin/python3 -m pytest -q tests/toolcli; }
# ctest --preset P with the build's Wine prefix made first; its failure stops the step with wineboot's own words.
ctest_under_wine() {
    local preset=$1 build=$2
    shift 2
    scripts/wineprefix.sh "$build/wineprefix" >/dev/null || return 1
    ctest --preset "$preset" "$@"
}
windows_tests() {
    if [ "$arch" = x86 ]; then
        wine_usable && ctest_under_wine windows build/windows
    else
        # The PE32 stub's static checks need no Wine; then the twin's tests under 64-bit Wine.
        ctest --preset windows -LE wine && wine_usable && ctest_under_wine windows-x64 build/windows-x64
    fi
}
# Every test run under Wine (ctest's and the end-to-end tests) adds a line "retried starts" to this file: how many
# Wine starts failed before the program ran and were retried.
start_report=$(mktemp)
export ZELVOR_WINE_START_REPORT=$start_report
end_to_end() { wine_usable && /usr/bin/python3 -m pytest -q tests/wine; }
# nginx with the tag module on a loopback port of its own, downloading the stub of the Windows build just built.
downloads() { /usr/bin/python3 -m pytest -q tests/serve; }
# The release of the last commit, made by its own command, then checked as a user gets it (tests/release).
release_packages() {
    scripts/release.sh build/release-out &&
        ZELVOR_RELEASE_DIR="$PWD/build/release-out" /usr/bin/python3 -m pytest -q tests/release
}

step "formatting (scripts/format.sh --check)" scripts/format.sh --check
step "host build" build_host
step "host tests" ctest --preset host -j2
step "windows build (the PE32 stub)" build_windows
if [ "$arch" = x64 ]; then
    step "windows build (the x86-64 twin)" build_twin
fi
step "windows tests (under Wine: $arch)" windows_tests
step "windows build (the tools for 64-bit Windows)" build_windows_tools
step "the tools' command lines (Linux, and Windows under 64-bit Wine)" tool_command_lines
step "fuzz targets (briefly)" scripts/fuzz.sh "${ZELVOR_FUZZ_SECONDS:-10}"
step "download tests (nginx with the tag module)" downloads
step "edge tests (the stamping worker under workerd, in front of a plain nginx origin)" /usr/bin/python3 -m pytest -q tests/edge
step "end-to-end tests under Wine ($arch)" end_to_end
step "release packages (scripts/release.sh, installed and checked)" release_packages
# The demo as a newcomer runs it, from a clean build folder: what it prints, and that it never stays silent long.
step "demo output (scripts/demo.sh from a clean build folder)" /usr/bin/python3 -m pytest -q tests/demo

if [ -s "$start_report" ]; then
    awk '{ r += $1; s += $2 } END { printf "Wine starts retried (failed before the program ran): %d of %d\n", r, s }' \
        "$start_report"
else
    echo "Wine starts retried: none counted (no test ran a program under Wine)"
fi
rm -f "$start_report"
echo "steps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
