// Test helper: prints every visible message box on the desktop with its caption and each of its controls, all
// texts as hexadecimal UTF-16 code units, so that a test can read a box's whole text while the box is open.
#include <windows.h>

#include <cstdio>

namespace {

// A space and the units in hexadecimal, four digits each; " -" for an empty text.
void PrintHex(const wchar_t* text, int length) {
    std::printf(length > 0 ? " " : " -");
    for (int i = 0; i < length; ++i) {
        std::printf("%04x", static_cast<unsigned>(text[i]));
    }
}

// "control ID STYLE VISIBLE HAS-ICON CLASS TEXT"
BOOL CALLBACK PrintControl(HWND control, LPARAM) {
    static wchar_t className[256];
    static wchar_t text[4096];
    const int classLength = GetClassNameW(control, className, 256);
    const int textLength = GetWindowTextW(control, text, 4096);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    const bool iconStatic = lstrcmpiW(className, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON;
    const bool hasIcon = iconStatic && SendMessageW(control, STM_GETICON, 0, 0) != 0;
    std::printf("control %d %08lx %d %d", GetDlgCtrlID(control), static_cast<unsigned long>(style),
                IsWindowVisible(control) ? 1 : 0, hasIcon ? 1 : 0);
    PrintHex(className, classLength);
    PrintHex(text, textLength);
    std::printf("\n");
    return TRUE;
}

// "box CAPTION", then its controls.
BOOL CALLBACK PrintBox(HWND window, LPARAM) {
    static wchar_t className[256];
    static wchar_t caption[1024];
    if (!IsWindowVisible(window) || GetClassNameW(window, className, 256) == 0 || lstrcmpW(className, L"#32770") != 0) {
        return TRUE;
    }
    std::printf("box");
    PrintHex(caption, GetWindowTextW(window, caption, 1024));
    std::printf("\n");
    EnumChildWindows(window, PrintControl, 0);
    return TRUE;
}

} // namespace

int wmain() {
    EnumWindows(PrintBox, 0);
    std::printf("end\n");
    return std::fflush(stdout) == 0 ? 0 : 1;
}
