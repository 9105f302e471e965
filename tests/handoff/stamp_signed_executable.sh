#!/usr/bin/env bash
# Signs small PE32 programs with a certificate made here, stamps them, and checks that the signature and the PE
# checksum still verify and that the tag reads back. Usage: stamp_signed_executable.sh ZELVOR_STAMP WORK_DIR
set -euo pipefail
stamp=$(realpath "$1")
work=$2

for tool in osslsigncode openssl i686-w64-mingw32-gcc; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed"
        exit 77
    fi
done

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# Accepts the signature and reports no checksum mismatch.
verify() {
    if ! osslsigncode verify -CAfile cert.pem -in "$1" >"$1.verify" 2>&1; then
        cat "$1.verify" >&2
        fail "osslsigncode verify rejects $1"
    fi
    if grep -qi "invalid PE checksum" "$1.verify"; then
        grep -i checksum "$1.verify" >&2
        fail "the PE checksum of $1 does not match"
    fi
}

# The text the tool reads back, byte for byte (without the newline it adds).
expect_text() {
    "$stamp" read "$1" >"$1.text" || fail "no tag read from $1"
    printf '%s\n' "$2" | cmp -s - "$1.text" || fail "$1 holds '$(head -c 80 "$1.text")', expected '${2:0:80}'"
}

rm -rf "$work"
mkdir -p "$work"
cd "$work"

printf 'int main(void) { return 0; }\n' >small.c
i686-w64-mingw32-gcc -Os -s small.c -o small.exe
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj "/CN=Zelvor stamping test" \
    2>/dev/null

status=0
"$stamp" stamp small.exe unsigned-out.exe --text x 2>/dev/null || status=$?
[ "$status" -eq 3 ] || fail "stamping an unsigned file gave $status, expected 3 (not signed)"

# Descriptions of different lengths give signatures whose ends fall on different offsets modulo 8.
lengths=""
for name in A AB ABC ABCD ABCDE ABCDEF ABCDEFG ABCDEFGH; do
    osslsigncode sign -certs cert.pem -key key.pem -n "$name" -in small.exe -out "signed-$name.exe" >/dev/null
    verify "signed-$name.exe"
    "$stamp" read "signed-$name.exe" >/dev/null 2>&1 && fail "a freshly signed file has a tag"

    "$stamp" stamp "signed-$name.exe" "tagged-$name.exe" --text "brand=ZLVR lang=de"
    verify "tagged-$name.exe"
    expect_text "tagged-$name.exe" "brand=ZLVR lang=de"

    # Stamping over the tag replaces it: the same bytes as stamping the signed file directly.
    "$stamp" stamp "tagged-$name.exe" "retagged-$name.exe" --text "x"
    "$stamp" stamp "signed-$name.exe" "direct-$name.exe" --text "x"
    cmp -s "retagged-$name.exe" "direct-$name.exe" || fail "re-stamping stacked or left bytes behind"
    verify "retagged-$name.exe"
    expect_text "retagged-$name.exe" "x"

    # The offset of the signature's end modulo 8, read from the certificate entry's DER length.
    der=$(od -An -tu1 -j "$(($(od -An -tu4 -j $((0x3c)) -N4 "signed-$name.exe") + 152))" -N4 "signed-$name.exe" |
        awk '{print $1 + 256 * ($2 + 256 * ($3 + 256 * $4))}')
    l=$(od -An -tu1 -j $((der + 10)) -N2 "signed-$name.exe" | awk '{print $1 * 256 + $2}')
    lengths="$lengths $(((12 + l) % 8))"
done
echo "signature ends modulo 8:$lengths"

# In place, an empty text, and the longest text the tool stamps: 1786 characters once decoded (so that the updater's
# command line fits), each written as an escape.
cp signed-A.exe inplace.exe
"$stamp" stamp inplace.exe --in-place --text ""
verify inplace.exe
expect_text inplace.exe ""
{ printf '{ESC}'; head -c 1786 /dev/zero | sed 's/\x0/%71/g'; } >long.txt
[ "$(wc -c <long.txt)" -eq 5363 ] || fail "long.txt holds $(wc -c <long.txt) bytes"
"$stamp" stamp inplace.exe --in-place --text-file long.txt
verify inplace.exe
expect_text inplace.exe "$(cat long.txt)"

# A PE32+ program (the x86-64 twin's form): its certificate table's entry lies 16 bytes further on.
if command -v x86_64-w64-mingw32-gcc >/dev/null; then
    x86_64-w64-mingw32-gcc -Os -s small.c -o small64.exe
    for name in A ABCDE; do
        osslsigncode sign -certs cert.pem -key key.pem -n "$name" -in small64.exe -out "signed64-$name.exe" >/dev/null
        verify "signed64-$name.exe"
        "$stamp" read "signed64-$name.exe" >/dev/null 2>&1 && fail "a freshly signed PE32+ file has a tag"
        "$stamp" stamp "signed64-$name.exe" "tagged64-$name.exe" --text "brand=ZLVR lang=de"
        verify "tagged64-$name.exe"
        expect_text "tagged64-$name.exe" "brand=ZLVR lang=de"
    done
else
    echo "x86_64-w64-mingw32-gcc is not installed: PE32+ not signed"
fi

echo "signed, stamped and verified"
