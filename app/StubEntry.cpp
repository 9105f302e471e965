// StubEntry, the stub's entry point, without the C runtime's start-up: hardens the DLL search, finds the command tail,
// hands the run to BootstrapMain and ends the process with its result.
#include <windows.h>

#include "platform/CommandTail.h"
#include "platform/win32/Win32Platform.h"
#include "stub/BootstrapMain.h"

extern "C" IMAGE_DOS_HEADER __ImageBase; // the linker's name for the start of this image: its module handle

namespace {
// DLLs that the platform loads late on the stub's behalf: for its window and manifest (common controls, themes)
// and for its shell calls (COM). Where the search cannot be limited to the system folder, each is loaded from
// there by its full path before the first window and the first shell call, so that a later load by name finds
// it already in the process instead of a file of that name in the download folder.
// How the list was found: the stub, with SetDefaultDllDirectories hidden from it (its name changed in a copy),
// run with "-au" under Wine 8 with WINEDEBUG=+loaddll,+win and the Windows version set to winxp, vista and
// win7 in turn (the same list each time). Every DLL loaded after its static imports and their dependencies:
// comctl32.dll (the manifest's common controls, at the first window), uxtheme.dll (at the first window),
// rpcrt4.dll, combase.dll and ole32.dll (at the first shell call that starts a program). winex11.drv, Wine's
// display driver, has no counterpart on Windows. combase.dll exists from Windows 8 on: where it is missing its
// load fails and nothing else changes. The order puts each DLL after those it imports (uxtheme.dll before
// comctl32.dll, rpcrt4.dll and combase.dll before ole32.dll).
constexpr const wchar_t* kLateLoadedDlls[] = {L"uxtheme.dll", L"comctl32.dll", L"rpcrt4.dll", L"combase.dll",
                                              L"ole32.dll"};

// Loads each DLL of the list from the system folder, its own imports sought there first too (the altered search
// path); a DLL that cannot be loaded is skipped. The modules stay loaded for the life of the process.
void PreloadFromSystemFolder() {
    wchar_t path[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return;
    }
    for (const wchar_t* name : kLateLoadedDlls) {
        const UINT nameLength = static_cast<UINT>(::lstrlenW(name));
        if (length + 1 + nameLength >= MAX_PATH) {
            continue;
        }
        path[length] = L'\\';
        ::lstrcpyW(path + length + 1, name);
        (void)::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
}

// A stub runs from a download folder that may hold planted DLLs: from the very start, the shell's late
// loads come from the system folder only. Both calls are looked up at run time, since Windows XP lacks them
// (SetDefaultDllDirectories is missing on XP, and on Vista and 7 without a later update).
void HardenDllSearch() {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return;
    }
    using SetDefaultDllDirectoriesProc = BOOL(WINAPI*)(DWORD);
    using SetDllDirectoryProc = BOOL(WINAPI*)(LPCWSTR);
    constexpr DWORD kLoadLibrarySearchSystem32 = 0x00000800;
    bool limited = false;
    if (auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesProc>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")))) {
        limited = setDefault(kLoadLibrarySearchSystem32) != FALSE;
    }
    if (auto setDirectory = reinterpret_cast<SetDllDirectoryProc>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDllDirectoryW")))) {
        (void)setDirectory(L""); // removes the current directory from the search
    }
    if (!limited) {
        PreloadFromSystemFolder();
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
        exitCode =
            BootstrapMain(platform, &__ImageBase, CommandTail(reinterpret_cast<const char16_t*>(::GetCommandLineW())));
    }
    ::ExitProcess(exitCode);
}
