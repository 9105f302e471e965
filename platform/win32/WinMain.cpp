// The stub's entry point: hardens the DLL search, then hands the run to BootstrapMain.
#include <windows.h>

#include "platform/win32/Win32Platform.h"
#include "stub/BootstrapMain.h"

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

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandTail, int) {
    HardenDllSearch();
    Win32Platform platform;
    return static_cast<int>(BootstrapMain(platform, instance, reinterpret_cast<const char16_t*>(commandTail)));
}
