#!/usr/bin/env bash
# Builds the edge worker into OUT_DIR: stamping.wasm, the stamping library's C face (the sources the tools and the
# nginx module are built from, SOURCE...) and the worker's face of it (EdgeStamping.c) as one freestanding
# WebAssembly module that imports nothing, and worker.js beside it. Prints the module's size. Quick when nothing
# changed.
# Usage: build.sh SOURCE_ROOT OUT_DIR SOURCE...
set -euo pipefail
root=$1 out=$2
shift 2
here=$root/serve/edge
objects=$out/objects
mkdir -p "$objects"

# Every function the worker calls; nothing else is exported.
exports=(zelvor_edge_head zelvor_edge_table zelvor_edge_query zelvor_edge_query_capacity zelvor_edge_stamped_head
         zelvor_edge_text zelvor_edge_results zelvor_edge_status_text zelvor_edge_code_page_known
         zelvor_edge_find_table zelvor_edge_take_tag zelvor_edge_plan)
# Freestanding as the library's own wasm32 check builds it; bulk memory for memcpy and memset as single instructions.
flags=(--target=wasm32-wasi -ffreestanding -nostdlib -fno-exceptions -fno-rtti -mbulk-memory -Os -Wall -Wextra -Werror
       -I"$root")

compile() { # compile SOURCE OBJECT COMPILER [FLAGS...]: again only when the source or a header of the library is newer
    local source=$1 object=$2 compiler=$3
    shift 3
    if [ -f "$object" ] && [ "$object" -nt "$source" ] && [ "$object" -nt "$here/build.sh" ] &&
        [ -z "$(find "$root/stamping" "$root/pe" "$root/tagrule" "$here" \( -name '*.h' -o -name '*.inc' \) \
            -newer "$object" -print -quit)" ]; then
        return
    fi
    "$compiler" "${flags[@]}" "$@" -c "$source" -o "$object"
}

list=()
for source in "$@"; do
    object=$objects/$(basename "$source" .cpp).o
    compile "$source" "$object" clang++ -std=c++17
    list+=("$object")
done
for source in "$here/EdgeStamping.c" "$here/WasmMemory.c"; do
    object=$objects/$(basename "$source" .c).o
    compile "$source" "$object" clang -std=c11
    list+=("$object")
done

wasm=$out/stamping.wasm
export_flags=()
for name in "${exports[@]}"; do
    export_flags+=("--export=$name")
done
# No entry point, no imports (an undefined symbol fails the link), names stripped; the stack lies below the static
# buffers, whose size sets the module's memory.
wasm-ld --no-entry "${export_flags[@]}" --strip-all --gc-sections -z stack-size=65536 -o "$wasm.new" "${list[@]}"
mv "$wasm.new" "$wasm"
cp "$here/worker.js" "$out/worker.js"
echo "edge worker: $wasm, $(stat -c %s "$wasm") bytes of WebAssembly"
