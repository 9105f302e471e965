// A DLL to plant next to a program: on attach it writes "<its file name>.loaded" into the folder named by
// ZELVOR_PLANTED_MARKERS, then refuses to stay loaded, so that a program that takes it by mistake goes on with the
// system's copy where the platform falls back. Built without the C runtime: its entry point is DllMain itself.
#include <windows.h>
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
    WCHAR folder[512], module[MAX_PATH], marker[1024];
    DWORD length = GetEnvironmentVariableW(L"ZELVOR_PLANTED_MARKERS", folder, 512);
    if (length > 0 && length < 512 && GetModuleFileNameW(instance, module, MAX_PATH) != 0) {
        WCHAR* name = module;
        for (WCHAR* p = module; *p != 0; ++p) {
            if (*p == L'\\') {
                name = p + 1;
            }
        }
        lstrcpyW(marker, folder);
        lstrcatW(marker, L"\\");
        lstrcatW(marker, name);
        lstrcatW(marker, L".loaded");
        HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
    return FALSE;
}
