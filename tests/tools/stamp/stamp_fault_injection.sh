#!/usr/bin/env bash
# Fails each system call that stamping writes, flushes or renames with, one call at a time (strace's fault injection),
# in both forms (to a new file and in place) over signed PE32 and PE32+ files, untagged and already tagged: every
# failed run exits 1, leaves its input as it was and leaves no file behind. In place, the calls that give the new file
# the old one's owner and extended attributes are failed too (the input carries a user attribute, where the file
# system keeps them).
# A large program, where given and osslsigncode is installed, is signed and stamped too: stamping it writes the changed
# header fields over a copied block (pwrite), which the small seeds are too small for.
# Usage: stamp_fault_injection.sh ZELVOR_STAMP SEED_DIR WORK_DIR [LARGE_PROGRAM]
set -euo pipefail
stamp=$(realpath "$1")
given_seeds=$(realpath "$2")
work=$3
large=${4:-}

if ! command -v strace >/dev/null; then
    echo "SKIPPED: strace is not installed"
    exit 77
fi
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
rm -rf "$work"
mkdir -p "$work/seeds"
cd "$work"
seeds=$PWD/seeds
names=(signed-untagged pe32plus-untagged stamped pe32plus-stamped)
for seed in "${names[@]}"; do
    cp "$given_seeds/$seed" "$seeds/$seed"
done
if [ -n "$large" ] && command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
    openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj "/CN=Zelvor fault test" \
        2>/dev/null
    osslsigncode sign -certs cert.pem -key key.pem -in "$large" -out "$seeds/large-signed" >/dev/null
    names+=(large-signed)
else
    echo "the large program is not stamped (not built, or osslsigncode is missing): no pwrite is failed"
fi
# A probe: injection must work here (a sandbox may forbid ptrace).
if ! strace -f -o /dev/null -e trace=fsync -e inject=fsync:error=EIO true 2>/dev/null; then
    echo "SKIPPED: strace cannot trace here"
    exit 77
fi

# An attribute for the in-place input, where the file system keeps user attributes: its reading and copying fail too.
set_attribute() {
    python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.zelvor.test", b"kept")' "$1"
}
attribute_calls=()
: >probe
if set_attribute probe 2>/dev/null; then
    attribute_calls=(fgetxattr fsetxattr)
else
    echo "the file system keeps no user attributes: no fgetxattr or fsetxattr is failed"
fi

# LeakSanitizer cannot run under ptrace; a sanitized tool runs without it here.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
injected=0
for seed in "${names[@]}"; do
    for form in new in-place; do
        calls=(write pwrite64 copy_file_range fsync fchmod close rename)
        if [ "$form" = in-place ]; then
            calls+=(fchown flistxattr "${attribute_calls[@]}")
        fi
        for call in "${calls[@]}"; do
            for ((n = 1; n <= 64; n++)); do
                rm -rf run && mkdir run
                cp "$seeds/$seed" run/in.exe
                if [ "$form" = new ]; then
                    arguments=(stamp run/in.exe run/out.exe --text "brand=ZLVR")
                else
                    [ ${#attribute_calls[@]} -eq 0 ] || set_attribute run/in.exe
                    arguments=(stamp run/in.exe --in-place --text "brand=ZLVR")
                fi
                set +e
                strace -f -o /dev/null -e trace="$call" -e inject="$call":error=EIO:when="$n" \
                    "$stamp" "${arguments[@]}" >stdout 2>stderr
                code=$?
                set -e
                if grep -q "SanitizerTool: CHECK failed" stderr; then
                    continue # a sanitizer's own probe at start-up, not a call of the tool's
                fi
                if [ "$code" -eq 0 ]; then
                    break # the tool made fewer such calls than n: each one has been failed
                fi
                injected=$((injected + 1))
                what="$seed, $form, $call call $n"
                [ "$code" -eq 1 ] || fail "$what: exit $code, not 1: $(cat stderr)"
                cmp -s run/in.exe "$seeds/$seed" || fail "$what: the input changed"
                [ "$(ls -A run)" = "in.exe" ] || fail "$what: left $(ls -A run | tr '\n' ' ')"
            done
            # Only a file larger than a copied block is written over with pwrite.
            [ "$n" -gt 1 ] || [ "$call" = close ] || { [ "$call" = pwrite64 ] && [ "$seed" != large-signed ]; } ||
                fail "$seed, $form: the tool made no $call call to fail"
        done
    done
done
echo "$injected injected failures, each refused cleanly"
