// The few C++ runtime pieces the stub's code calls, so that it links without the C++ library's exception and
// unwinding machinery: allocation from the process heap, and the library's error paths ending the process.
#include <windows.h>

#include <cstddef>
#include <new>

namespace {
// The exit code of abort(), which is how an exception that nothing catches ended the stub before.
constexpr UINT kAbandonedExitCode = 3;

[[noreturn]] void Abandon() { ::ExitProcess(kAbandonedExitCode); }

void* Allocate(std::size_t size) {
    // HeapAlloc gives a distinct block for a size of 0 too, as operator new must.
    void* block = ::HeapAlloc(::GetProcessHeap(), 0, size);
    if (block == nullptr) {
        Abandon(); // the stub is built without exceptions: out of memory ends the run, as std::bad_alloc did
    }
    return block;
}

void Release(void* block) {
    if (block != nullptr) {
        (void)::HeapFree(::GetProcessHeap(), 0, block);
    }
}
} // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }

// The library's containers report impossible sizes through these; with exceptions off they cannot be caught,
// so they end the process as an uncaught exception did.
namespace std {
[[noreturn]] void __throw_bad_alloc() { Abandon(); }
[[noreturn]] void __throw_bad_array_new_length() { Abandon(); }
[[noreturn]] void __throw_length_error(const char*) { Abandon(); }
[[noreturn]] void __throw_logic_error(const char*) { Abandon(); }
[[noreturn]] void __throw_out_of_range(const char*) { Abandon(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { Abandon(); }
} // namespace std
