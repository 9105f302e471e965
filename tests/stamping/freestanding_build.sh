#!/usr/bin/env bash
# Builds the stamping library's C face and everything it calls for WebAssembly as freestanding code (no C library,
# no exceptions, no run-time type information) and fails when the objects, linked together, need any function but
# memcpy, memmove, memset and memcmp. The C++ headers are those of Debian's libc++ for wasm32 (its WASI build, the
# only one packaged); nothing of WASI is linked.
# Usage: freestanding_build.sh SOURCE_ROOT WORK_DIR SOURCE...
set -euo pipefail
root=$1 work=$2
shift 2
rm -rf "$work"
mkdir -p "$work"
objects=()
for source in "$@"; do
    object=$work/$(basename "$source" .cpp).o
    clang++ --target=wasm32-wasi -ffreestanding -nostdlib -fno-exceptions -fno-rtti -std=c++17 -O2 -Wall -Wextra \
        -Werror -I"$root" -c "$source" -o "$object"
    objects+=("$object")
done
wasm-ld -r -o "$work/stamping.o" "${objects[@]}"
# Symbols the linker itself provides (the stack pointer, the function table) are globals, not functions.
undefined=$(llvm-nm --undefined-only "$work/stamping.o" | awk '$1 == "U" { print $2 }' |
    grep -vxE '__stack_pointer|__indirect_function_table|__memory_base|__table_base' || true)
unexpected=$(printf '%s\n' "$undefined" | grep -vxE 'memcpy|memmove|memset|memcmp|' || true)
echo "freestanding C face: ${#objects[@]} objects, $(stat -c %s "$work/stamping.o") bytes; needs: $(echo $undefined)"
if [ -n "$unexpected" ]; then
    echo "freestanding_build.sh: the C face needs more than memcpy, memmove, memset and memcmp:" $unexpected >&2
    exit 1
fi
