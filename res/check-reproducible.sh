#!/bin/sh
# Builds the stub a second time in another build folder from the same sources and payload, and compares the two
# images byte for byte (SHA-256). The second build takes the first one's host tools, so only the Windows images are
# built again (the stub and the child programs of the demo payload).
# Usage: check-reproducible.sh <source dir> <second build dir> <stub.exe> <host tools dir> <toolchain file>
#        [cmake -D options...]
set -eu
source=$1
second=$2
stub=$3
tools=$4
toolchain=$5
shift 5
rm -rf "$second"
# The second build compiles everything itself: a compiler cache would hand it the first build's objects.
export CCACHE_DISABLE=1
cmake -S "$source" -B "$second" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DZELVOR_PREBUILT_HOST_TOOLS="$tools" "$@" >"$second.configure.log" 2>&1 ||
    { cat "$second.configure.log"; exit 1; }
cmake --build "$second" --target ZelvorInstaller >"$second.build.log" 2>&1 || { cat "$second.build.log"; exit 1; }
first_sum=$(sha256sum <"$stub" | cut -d' ' -f1)
second_sum=$(sha256sum <"$second/bin/ZelvorInstaller.exe" | cut -d' ' -f1)
echo "first build:  $first_sum $stub"
echo "second build: $second_sum $second/bin/ZelvorInstaller.exe"
if [ "$first_sum" != "$second_sum" ]; then
    cmp -l "$stub" "$second/bin/ZelvorInstaller.exe" | head -20
    echo "the two builds differ" >&2
    exit 1
fi
rm -rf "$second" "$second.configure.log" "$second.build.log"
