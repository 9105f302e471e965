// The stub's entry point, without the C runtime's start-up: hardens the DLL search, finds the command tail, hands
// the run to BootstrapMain and ends the process with its result.
#include <windows.h>

#include "platform/CommandTail.h"
#include "platform/win32/Win32Platform.h"
#include "stub/BootstrapMain.h"

extern "C" IMAGE_DOS_HEADER __ImageBase; // the linker's name for the start of this image: its module handle

namespace {
// A stub runs from a download folder that may hold planted DLLs: from the very start, the shell's late
// loads come from the system folder only. Both calls are looked up at run time, since Windows XP lacks them.
void HardenDllSearch() {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return;
    }
    using SetDefaultDllDirectoriesProc = BOOL(WINAPI*)(DWORD);
    using SetDllDirectoryProc = BOOL(WINAPI*)(LPCWSTR);
    constexpr DWORD kLoadLibrarySearchSystem32 = 0x00000800;
    if (auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesProc>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")))) {
        (void)setDefault(kLoadLibrarySearchSystem32);
    }
    if (auto setDirectory = reinterpret_cast<SetDllDirectoryProc>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDllDirectoryW")))) {
        (void)setDirectory(L""); // removes the current directory from the search
    }
}
} // namespace

// The image's entry point (the linker's -e). Nothing in the stub needs the C runtime's start-up: no constructors
// of globals, no arguments vector, no atexit work. The process ends here with the run's exit code.
extern "C" [[noreturn]] void WINAPI StubEntry() {
    HardenDllSearch();
    std::uint32_t exitCode = 0;
    {
        Win32Platform platform;
        exitCode = BootstrapMain(platform, &__ImageBase,
                                 CommandTail(reinterpret_cast<const char16_t*>(::GetCommandLineW())));
    }
    ::ExitProcess(exitCode);
}
