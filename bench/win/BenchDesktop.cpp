// Keeps Wine's desktop alive for the length of a benchmark, as a Windows desktop always is: Wine ends its desktop
// process about a second after the last program with a window ends, and starts it again for the next one.
#include "bench/win/BenchStart.h"

// Usage: BenchDesktop.exe <milliseconds>: holds a hidden window that long (at most), then exits.
extern "C" [[noreturn]] void WINAPI DesktopEntry() {
    DWORD milliseconds = 0;
    for (const wchar_t* digit = CommandTail(); *digit >= L'0' && *digit <= L'9'; ++digit) {
        milliseconds = milliseconds * 10 + static_cast<DWORD>(*digit - L'0');
    }
    const HWND window =
        ::CreateWindowExW(0, L"STATIC", nullptr, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::Sleep(milliseconds);
    if (window != nullptr) {
        (void)::DestroyWindow(window);
    }
    ::ExitProcess(0);
}
