// The benchmark's limit: the floor's work plus writing the payload files from this program's own uncompressed
// RCDATA resources into a fresh folder under %TEMP% (one write each, straight from the locked resource), running
// the setup from there, and with "-delete" removing the folder again. The least an install stub can do.
// Built again with BENCH_LIMIT_WINDOW (and the stub's manifest), and with BENCH_LIMIT_SHELL_FOLDERS as well, to
// measure what the stub's hidden window and themed common controls cost, and then its shell calls for folders: one
// SHCreateDirectoryExW for each file that lies in a folder, as the stub must make (most of them on a folder that
// exists already, which the call reports as a failure).
#include "bench/win/BenchStart.h"

#include <shlobj.h>

#include "LimitPayload.h"

namespace {
constexpr int kPathCapacity = MAX_PATH + 1;

bool IsDeleteRun() {
    const wchar_t* tail = CommandTail();
    const wchar_t* expected = L"-delete";
    int i = 0;
    for (; expected[i] != L'\0'; ++i) {
        if (tail[i] != expected[i]) {
            return false;
        }
    }
    return tail[i] == L'\0' || tail[i] == L' ';
}

// "%TEMP%zlb<tick count in hex>", created; false when it exists or cannot be made.
bool CreateFolder(wchar_t (&folder)[kPathCapacity]) {
    const DWORD length = ::GetTempPathW(kPathCapacity, folder);
    if (length == 0 || length >= kPathCapacity - 12) {
        return false;
    }
    int at = Append(folder, kPathCapacity, static_cast<int>(length), L"zlb");
    wchar_t digits[9];
    int count = 0;
    DWORD tick = ::GetTickCount();
    do {
        const DWORD digit = tick & 0xF;
        digits[count++] = static_cast<wchar_t>(digit < 10 ? L'0' + digit : L'a' + digit - 10);
        tick >>= 4;
    } while (tick != 0);
    for (int i = 0; i < count; ++i) {
        folder[at + i] = digits[count - 1 - i];
    }
    folder[at + count] = L'\0';
    return ::CreateDirectoryW(folder, nullptr) != FALSE;
}

bool WriteFiles(const wchar_t* folder) {
    const int base = TextLength(folder);
    wchar_t path[kPathCapacity];
    if (Append(path, kPathCapacity, 0, folder) < 0) {
        return false;
    }
#ifndef BENCH_LIMIT_SHELL_FOLDERS
    for (const wchar_t* subfolder : kLimitFolders) {
        const int length = Append(
            path, kPathCapacity, Append(path, kPathCapacity, Append(path, kPathCapacity, 0, folder), L"\\"), subfolder);
        if (length < 0 || !::CreateDirectoryW(path, nullptr)) {
            return false;
        }
    }
#endif
    const HMODULE self = ::GetModuleHandleW(nullptr);
    for (const LimitFile& file : kLimitFiles) {
#ifdef BENCH_LIMIT_SHELL_FOLDERS
        // As the stub must make folders: through the shell, for every file in a folder, whether the folder exists
        // or not (the outcome is not checked; the file's creation decides).
        int separator = TextLength(file.name);
        while (separator > 0 && file.name[separator - 1] != L'\\') {
            --separator;
        }
        if (separator > 1) {
            int length = Append(path, kPathCapacity, Append(path, kPathCapacity, base, L"\\"), file.name);
            length = length < 0 ? length : base + 1 + separator - 1;
            if (length < 0) {
                return false;
            }
            path[length] = L'\0';
            (void)::SHCreateDirectoryExW(nullptr, path, nullptr);
        }
#endif
        const HRSRC resource = ::FindResourceW(self, MAKEINTRESOURCEW(file.id), MAKEINTRESOURCEW(10));
        const HGLOBAL loaded = resource != nullptr ? ::LoadResource(self, resource) : nullptr;
        const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
        if (data == nullptr) {
            return false;
        }
        const DWORD size = ::SizeofResource(self, resource);
        if (Append(path, kPathCapacity, Append(path, kPathCapacity, base, L"\\"), file.name) < 0) {
            return false;
        }
        const HANDLE handle =
            ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return false;
        }
        DWORD written = 0;
        const bool ok = ::WriteFile(handle, data, size, &written, nullptr) != FALSE;
        (void)::CloseHandle(handle);
        if (!ok) {
            return false;
        }
    }
    return true;
}

void DeleteFolder(const wchar_t* folder) {
    wchar_t list[kPathCapacity + 1] = {};
    (void)Append(list, kPathCapacity, 0, folder); // the list ends with an empty entry: two zeros
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = list;
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    (void)::SHFileOperationW(&operation);
}
} // namespace

// Usage: BenchLimit.exe [-delete]. Exit code 0 when every step worked, else 1.
extern "C" [[noreturn]] void WINAPI LimitEntry() {
    const bool deleteRun = IsDeleteRun();
#ifdef BENCH_LIMIT_WINDOW
    // The stub's hidden window: never shown, made the foreground window, destroyed at the end.
    const HWND window =
        ::CreateWindowExW(0, L"STATIC", nullptr, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    (void)::SetForegroundWindow(window);
#endif
    wchar_t folder[kPathCapacity] = {};
    if (!CreateFolder(folder)) {
        ::ExitProcess(1);
    }
    bool ok = WriteFiles(folder);
    if (ok) {
        wchar_t setupPath[kPathCapacity];
        ok = Append(setupPath, kPathCapacity, Append(setupPath, kPathCapacity, 0, folder), kLimitSetup) >= 0 &&
             RunSetupAndWait(setupPath, folder);
    }
    if (deleteRun) {
        DeleteFolder(folder);
    }
#ifdef BENCH_LIMIT_WINDOW
    if (window != nullptr) {
        (void)::DestroyWindow(window);
    }
#endif
    ::ExitProcess(ok ? 0 : 1);
}
