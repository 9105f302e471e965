#!/usr/bin/env bash
# Installs what is missing, builds the host and the Windows configuration, and runs every test: native unit and
# contract tests, the contract tests and resource checks under Wine, the fuzz targets briefly, the end-to-end tests of
# the real stub under Wine and Xvfb, a release made by scripts/release.sh, checked as installed (tests/release), and
# the demo from a clean build folder (tests/demo). The end-to-end layer runs the PE32 stub where this machine executes
# 32-bit code, and the x86-64 twin under 64-bit Wine where it cannot (scripts/e2e-arch.sh decides, once, and says why).
# ZELVOR_E2E_ARCH=x86-vm runs the PE32 stub inside a 32-bit guest instead (scripts/guest-image.sh,
# tests/wine/guestvm.py): a table of cases (tests/wine/guest_table.py) and the Wine contract tests there, the rest on
# the twin; ZELVOR_E2E_ARCH=x86|x64 forces either of the others. The PE32 stub is built and checked statically always.
# The release and the demo build in folders of their own and run beside the other steps (their output is printed
# whole when they end), so that the machine's cores are busy while a step waits (on Wine, on a server, on a single
# configure or link); a compiler cache serves every build (ccache, below).
# Every step ends with a line "=== STEP passed in N s (CPU M s)" (or FAILED), and the run with its total: CPU is the
# user and system time of the step's processes that ended within it (not of servers left to Wine or the system).
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/progress.sh
run_started=$SECONDS
# How busy the machine is (other work shares its cores), at the start and at the end: the times below depend on it.
machine_load() { echo "load average (1, 5, 15 min) $1: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"; }
machine_load "at the start"

# The user and system time of this shell's children that have ended, in seconds (fields 16 and 17 of its /proc stat,
# in clock ticks), into cpu_seconds; read in this very shell, as a subshell counts only its own children.
ticks=$(getconf CLK_TCK)
children_cpu() {
    local stat
    read -r stat </proc/$BASHPID/stat
    set -- ${stat##*) }
    cpu_seconds=$(((${14} + ${15}) / ticks))
}

children_cpu
setup_cpu=$cpu_seconds
scripts/setup.sh || exit 1
children_cpu
echo "=== set-up (scripts/setup.sh) done in $((SECONDS - run_started)) s (CPU $((cpu_seconds - setup_cpu)) s)"

# A compiler cache (ccache, which setup.sh installs, in its own folder outside the checkout) serves every compilation
# of the run: the host and Windows builds, the host tools each Windows tree builds for itself, the demo's clean build
# and the release's. Paths below the checkout are hashed (and given to the compiler) relative to it, so that a copy of
# the checkout in another folder, the demo's or another clone's, finds what this one compiled; the release's builds
# are compiled without that rewriting (scripts/release.sh), and the checks that two builds in two folders give the
# same bytes compile their second build without the cache (res/check-reproducible.sh, tests/release). The run's hits
# and misses are printed at its end.
ccache_log=
if command -v ccache >/dev/null; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$PWD
    ccache_log=$(mktemp)
    export CCACHE_STATSLOG=$ccache_log
else
    echo "ccache is missing (scripts/setup.sh installs it): every build compiles everything"
fi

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
# timed NAME NOTE CMD...: runs CMD, then prints "=== NAME passed in N s (CPU M s[, NOTE])" or FAILED; CMD's status.
timed() {
    local name=$1 note=$2 started=$SECONDS cpu_before status
    shift 2
    children_cpu
    cpu_before=$cpu_seconds
    "$@"
    status=$?
    children_cpu
    echo "=== $name $([ "$status" -eq 0 ] && echo passed || echo FAILED) in $((SECONDS - started)) s" \
        "(CPU $((cpu_seconds - cpu_before)) s${note:+, $note})"
    return "$status"
}
count() {
    if [ "$1" -eq 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
}
step() {
    local name=$1
    echo "=== $name"
    timed "$name" "" "${@:2}"
    count $?
}
# beside NAME CMD...: starts a step in the background, in a process group of its own, its output kept in a file;
# join_steps waits for each in turn and prints its output whole, ending with its time. An interrupted run ends them.
side_names=()
side_pids=()
side_logs=()
beside() {
    local name=$1 log
    shift
    log=$(mktemp)
    echo "=== $name: started beside the steps below; its output follows when it has ended"
    set -m
    timed "$name" "beside other steps" "$@" >"$log" 2>&1 </dev/null &
    set +m
    side_names+=("$name")
    side_pids+=($!)
    side_logs+=("$log")
}
join_steps() {
    local i status
    for i in "${!side_pids[@]}"; do
        wait "${side_pids[$i]}"
        status=$?
        echo "=== ${side_names[$i]} (its output, run beside the steps above)"
        cat "${side_logs[$i]}"
        rm -f "${side_logs[$i]}"
        count "$status"
    done
    side_pids=()
}
end_side_steps() {
    local pid
    for pid in "${side_pids[@]}"; do
        kill -- "-$pid" 2>/dev/null
    done
}
trap 'end_side_steps; exit 130' INT
trap 'end_side_steps; exit 143' TERM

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
# The twin runs under 64-bit Wine wherever the PE32 stub does not run on this machine itself.
twin=no
[ "$arch" = x64 ] || [ "$arch" = x86-vm ] && twin=yes
# Two tests at a time: a test under Wine waits on it much of its time, the reproducibility check compiles.
windows_tests() {
    if [ "$arch" = x86 ]; then
        wine_usable && ctest_under_wine windows build/windows -j2
    else
        # The PE32 stub's static checks need no Wine; then the twin's tests under 64-bit Wine.
        ctest --preset windows -LE wine -j2 && wine_usable && ctest_under_wine windows-x64 build/windows-x64 -j2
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
# The 32-bit guest: a guest that cannot be built or booted fails the step with one line saying why. Time limits: the
# image's build (scripts/guest-image.sh), every boot (tests/wine/guestvm.py) and each whole step (timeout).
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

# The release builds from the commit's own tree in folders of its own: it needs nothing of the steps below.
beside "release packages (scripts/release.sh, installed and checked)" release_packages
step "formatting (scripts/format.sh --check)" scripts/format.sh --check
step "host build" build_host
step "host tests" ctest --preset host -j2
step "windows build (the PE32 stub)" build_windows
if [ "$twin" = yes ]; then
    step "windows build (the x86-64 twin)" build_twin
fi
# The demo as a newcomer runs it, from a clean build folder: what it prints, and that it never stays silent long.
# Started once the Windows trees are built, so that the compiler cache holds what its clean build compiles.
beside "demo output (scripts/demo.sh from a clean build folder)" /usr/bin/python3 -m pytest -q tests/demo
step "windows tests (under Wine: $([ "$twin" = yes ] && echo x64 || echo "$arch"))" windows_tests
if [ "$arch" = x86-vm ]; then
    step "32-bit guest (scripts/guest-image.sh: built once, cached outside the clone)" guest_image
    step "windows tests of the PE32 build under Wine in the 32-bit guest (ctest -L wine)" guest_contract_tests
fi
step "windows build (the tools for 64-bit Windows)" build_windows_tools
step "the tools' command lines (Linux, and Windows under 64-bit Wine)" tool_command_lines
step "fuzz targets (briefly)" scripts/fuzz.sh "${ZELVOR_FUZZ_SECONDS:-10}"
step "download tests (nginx with the tag module)" downloads
step "edge tests (the stamping worker under workerd, in front of a plain nginx origin)" /usr/bin/python3 -m pytest -q tests/edge
if [ "$arch" = x86-vm ]; then
    step "end-to-end tests of the PE32 stub in the 32-bit guest (the table of tests/wine/guest_table.py)" \
        guest_end_to_end
    step "end-to-end tests under Wine (x64: the x86-64 twin, all but the guest's table)" end_to_end
else
    step "end-to-end tests under Wine ($arch)" end_to_end
fi
join_steps

if [ -s "$start_report" ]; then
    awk '{ r += $1; s += $2 } END { printf "Wine starts retried (failed before the program ran): %d of %d\n", r, s }' \
        "$start_report"
else
    echo "Wine starts retried: none counted (no test ran a program under Wine)"
fi
rm -f "$start_report"
if [ -n "$ccache_log" ]; then
    echo "compiler cache (ccache) in this run:"
    ccache --show-log-stats | sed -n 's/^  \(Hits\|Misses\): */   \1: /p'
    rm -f "$ccache_log"
fi
children_cpu
echo "steps: $passed passed, $failed failed"
machine_load "at the end"
echo "=== all in $((SECONDS - run_started)) s (CPU $cpu_seconds s)"
[ "$failed" -eq 0 ]
