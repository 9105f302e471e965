/* The four functions of the C library the stamping library calls, for its WebAssembly build, which links no C
   library. Built with bulk memory: the builtins become the memory.copy and memory.fill instructions (memory.copy
   copies overlapping ranges as memmove must), not calls back into these functions. */
#include <stddef.h>

#if !defined(__wasm_bulk_memory__)
#error "WasmMemory.c needs -mbulk-memory: without it the builtins below would call themselves"
#endif

void* memcpy(void* restrict to, const void* restrict from, size_t count) { return __builtin_memcpy(to, from, count); }

void* memmove(void* to, const void* from, size_t count) { return __builtin_memmove(to, from, count); }

void* memset(void* to, int value, size_t count) { return __builtin_memset(to, value, count); }

int memcmp(const void* left, const void* right, size_t count) {
    const unsigned char* a = left;
    const unsigned char* b = right;
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}
