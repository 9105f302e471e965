#!/usr/bin/env bash
# Installs what is missing, builds the host and the Windows configuration, and runs every test: native unit and
# contract tests, the contract tests and resource checks under Wine, the fuzz targets briefly, the end-to-end tests of
# the real stub under Wine and Xvfb, and last a release made by scripts/release.sh, checked as installed
# (tests/release). The end-to-end layer runs the PE32 stub where this machine executes 32-bit code; where it cannot,
# the PE32 stub runs a table of cases (tests/wine/guest_table.py) and the Wine contract tests inside a 32-bit guest
# (scripts/guest-image.sh, tests/wine/guestvm.py) and the x86-64 twin runs the rest under 64-bit Wine; without
# qemu-system-i386, the twin runs all (scripts/e2e-arch.sh decides, once, and says why; ZELVOR_E2E_ARCH=x86|x86-vm|x64
# forces one). The PE32 stub is built and checked statically either way.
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
# ctest --preset P with the build's Wine prefix made first; its failure stops the step with wineboot's own words.
ctest_under_wine() {
    local preset=$1 build=$2
    shift 2
    scripts/wineprefix.sh "$build/wineprefix" >/dev/null || return 1
    ctest --preset "$preset" "$@"
}
# The twin runs under 64-bit Wine wherever the PE32 stub does not run on this machine itself.
twin=no
[ "$arch" = x64 ] || [ "$arch" = x86-vm ] && twin=yes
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
end_to_end() {
    wine_usable || return 1
    if [ "$arch" = x86-vm ]; then
        # The guest runs its table on the PE32 stub (a step of its own); the twin runs the rest.
        ZELVOR_E2E_ARCH=x64 ZELVOR_E2E_WITHOUT_GUEST_TABLE=1 /usr/bin/python3 -m pytest -q tests/wine
    else
        /usr/bin/python3 -m pytest -q tests/wine
    fi
}
# The 32-bit guest: each step below says how long it took; a guest that cannot be built or booted fails the step with
# one line saying why. Time limits: the image's build (scripts/guest-image.sh), every boot (tests/wine/guestvm.py)
# and each whole step (timeout).
timed() {
    local start=$SECONDS status
    "$@"
    status=$?
    echo "   ($((SECONDS - start)) s)"
    return "$status"
}
guest_image() {
    local folder
    folder=$(timeout 1800 scripts/guest-image.sh) || return 1
    echo "   guest: $folder ($(cat "$folder/complete"))"
}
guest_prefix() {
    /usr/bin/python3 -c 'import sys; sys.path.insert(0, "tests/wine"); import guestvm; guestvm.prepared_prefix(sys.argv[1])' \
        "$1"
}
# ctest's Wine tests of the Windows build (the PE32 contract tests), their Wine forwarded to the guest, one boot.
guest_contract_tests() {
    guest_prefix build/windows/wineprefix &&
        timeout 1800 /usr/bin/python3 tests/wine/guestvm.py -- ctest --preset windows -L wine --timeout 900
}
guest_end_to_end() { ZELVOR_E2E_ARCH=x86-vm timeout 2400 /usr/bin/python3 -m pytest -q tests/wine; }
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
if [ "$twin" = yes ]; then
    step "windows build (the x86-64 twin)" build_twin
fi
step "windows tests (under Wine: $([ "$twin" = yes ] && echo x64 || echo "$arch"))" windows_tests
if [ "$arch" = x86-vm ]; then
    step "32-bit guest (scripts/guest-image.sh: built once, cached outside the clone)" timed guest_image
    step "windows tests of the PE32 build under Wine in the 32-bit guest (ctest -L wine)" timed guest_contract_tests
fi
step "fuzz targets (briefly)" scripts/fuzz.sh "${ZELVOR_FUZZ_SECONDS:-10}"
step "download tests (nginx with the tag module)" downloads
step "edge tests (the stamping worker under workerd, in front of a plain nginx origin)" /usr/bin/python3 -m pytest -q tests/edge
if [ "$arch" = x86-vm ]; then
    step "end-to-end tests of the PE32 stub in the 32-bit guest (the table of tests/wine/guest_table.py)" \
        timed guest_end_to_end
    step "end-to-end tests under Wine (x64: the x86-64 twin, all but the guest's table)" end_to_end
else
    step "end-to-end tests under Wine ($arch)" end_to_end
fi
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
