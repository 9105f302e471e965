#!/bin/sh
# Packs the build's payload list into the build's template by hand, as a release would, and compares the result
# with the stub the build made. Usage: check-template-pack.sh <zelvor-pack> <list> <template> <stub> <out> [options]
set -eu
pack=$1
list=$2
template=$3
stub=$4
out=$5
shift 5
rm -f "$out"
"$pack" "$@" --list "$list" --template "$template" -o "$out"
if ! cmp "$out" "$stub"; then
    echo "packing into the template by hand gives other bytes than the build" >&2
    exit 1
fi
rm -f "$out"
