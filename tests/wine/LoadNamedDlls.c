// Does without any hardening what the stub does around its DLL loads: a hidden STATIC window brought to the
// foreground, then LoadLibraryA of each name on its command line (names separated by single spaces), searched in the
// default order. The control of the planted-DLL tests: it shows that a planted DLL is taken where nothing prevents it.
#include <windows.h>
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
    (void)instance;
    (void)previous;
    (void)show;
    HWND window = CreateWindowExW(0, L"STATIC", NULL, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, NULL, NULL, GetModuleHandleW(NULL), NULL);
    SetForegroundWindow(window);
    char* name = tail;
    while (*name != 0) {
        char* end = name;
        while (*end != 0 && *end != ' ') {
            ++end;
        }
        char saved = *end;
        *end = 0;
        LoadLibraryA(name);
        *end = saved;
        name = saved != 0 ? end + 1 : end;
    }
    DestroyWindow(window);
    return 0;
}
