#!/bin/sh
# Breaks one resource in a copy of a built stub and expects the layout check to refuse the copy with the matching
# difference. Usage: check-broken-stub.sh <zelvor-inspect> <stub.exe> <work folder> <breakage>
set -eu
inspect=$1
stub=$2
dir=$3
breakage=$4
mkdir -p "$dir"
copy="$dir/$breakage.exe"
cp "$stub" "$copy"
listing=$("$inspect" --offsets "$stub")

# offset <resource> <field>: the file offset the listing gives for the resource's "name entry", "data entry" or "data".
offset() {
    found=$(printf '%s\n' "$listing" | grep -m1 "^  $1 " | sed -n "s/.*[;,] $2 at \(0x[0-9a-f]*\).*/\1/p")
    if [ -z "$found" ]; then
        echo "no $2 offset for $1 in the listing of $stub" >&2
        exit 1
    fi
    echo "$found"
}
# patch <offset> <delta> <bytes as printf octal escapes>
patch() {
    printf "$3" | dd of="$copy" bs=1 seek=$(($1 + $2)) conv=notrunc status=none
}

case $breakage in
rcdata-id) # the first record's id becomes 1000
    patch "$(offset 'RT_RCDATA 1001' 'name entry')" 0 '\350\003'
    expect='RT_RCDATA: ids 1000, 1002' ;;
string-text) # the first character of the English IDS_UNSUPPORTED_VERSION: 11 empty entries and a count before it
    patch "$(offset 'RT_STRING 1040 0x0009' 'data')" 24 'z'
    expect='string 16635 is "zelvor Pack' ;;
code-page) # the manifest's data entry says code page 0
    patch "$(offset 'RT_MANIFEST 1' 'data entry')" 8 '\000\000\000\000'
    expect='code page 0, expected 1252' ;;
manifest-byte)
    patch "$(offset 'RT_MANIFEST 1' 'data')" 100 'X'
    expect='differs from the expected manifest at byte 100' ;;
icon-size) # the group's first entry claims 64 pixels
    patch "$(offset 'RT_GROUP_ICON 25491' 'data')" 6 '\100'
    expect='entry 1: 64 x 48, expected 48 x 48' ;;
*)
    echo "unknown breakage $breakage" >&2
    exit 2 ;;
esac

status=0
"$inspect" --check ${ZELVOR_CHECK_TWIN:+--twin} "$copy" >"$dir/$breakage.txt" || status=$?
cat "$dir/$breakage.txt"
if [ "$status" -ne 1 ]; then
    echo "expected the check to refuse the copy (exit 1), got exit $status" >&2
    exit 1
fi
if ! grep -qF -- "$expect" "$dir/$breakage.txt"; then
    echo "expected the difference: $expect" >&2
    exit 1
fi
