#!/usr/bin/env bash
# Signs the small programs with a certificate made here, once for each description A, AB, ..., ABCDEFGH: descriptions
# of different lengths give signatures whose ends fall on different offsets modulo 8. Writes into OUT_DIR the
# certificate (cert.pem), the unsigned programs (pe32.exe, pe32plus.exe, large.exe) and the signed ones
# (pe32-A.exe, ..., pe32plus-ABCDEFGH.exe, large-A.exe, ...), each accepted by osslsigncode verify with its checksum
# intact. The table test (StampTableTest.cpp) stamps them. An empty path means the build had no compiler for that
# form. LARGE_PE32PLUS is a PE32+ program with 192 KiB of data, which stamping copies in whole blocks.
# Usage: sign_small_programs.sh OUT_DIR SMALL_PE32 [SMALL_PE32PLUS [LARGE_PE32PLUS]]
set -euo pipefail
out=$1
small32=${2:+$(realpath "$2")}
small64=${3:+$(realpath "$3")}
large64=${4:+$(realpath "$4")}

rm -rf "$out"
mkdir -p "$out"
for tool in osslsigncode openssl; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed"
        exit 77
    fi
done
if [ -z "$small32" ]; then
    echo "SKIPPED: the build made no small PE32 program (the mingw-w64 i686 C compiler is not installed)"
    exit 77
fi

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

cd "$out"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj "/CN=Zelvor stamping test" \
    2>/dev/null

forms="pe32"
cp "$small32" pe32.exe
if [ -n "$small64" ]; then
    forms="pe32 pe32plus"
    cp "$small64" pe32plus.exe
else
    echo "the build made no small PE32+ program (no mingw-w64 x86_64 C compiler): PE32+ not signed"
fi
if [ -n "$large64" ]; then
    forms="$forms large"
    cp "$large64" large.exe
fi

for form in $forms; do
    for name in A AB ABC ABCD ABCDE ABCDEF ABCDEFG ABCDEFGH; do
        signed="$form-$name.exe"
        osslsigncode sign -certs cert.pem -key key.pem -n "$name" -in "$form.exe" -out "$signed" >/dev/null
        if ! osslsigncode verify -CAfile cert.pem -in "$signed" >verify.log 2>&1; then
            cat verify.log >&2
            fail "osslsigncode verify rejects the freshly signed $signed"
        fi
        if grep -qi "invalid PE checksum" verify.log; then
            fail "the freshly signed $signed has a PE checksum that does not match"
        fi
    done
done
rm -f verify.log key.pem
echo "signed:" $(ls ./*-*.exe)
