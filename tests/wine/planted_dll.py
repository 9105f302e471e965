"""A DLL to plant next to a program, which leaves a marker file when anything loads it, and a control program that
loads DLLs by the default search order. Both are built with mingw-w64 when a test asks for them."""

import re
import subprocess

from e2e_arch import MINGW, entry_symbol

# Wine's +loaddll trace: each DLL loaded, and whether its own (builtin) or a file's (native) code runs.
_LOADED = re.compile(r'Loaded L"((?:[^"\\]|\\.)*)" at [0-9A-Fa-f]+: (native|builtin)')

# On attach the DLL writes "<its file name>.loaded" into the folder named by ZELVOR_PLANTED_MARKERS, then refuses
# to stay loaded: a program that takes it by mistake goes on with the system's copy where the platform falls back.
FAKE_DLL_SOURCE = r"""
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
"""

# Does without any hardening what the stub does around its DLL loads: a hidden STATIC window brought to the
# foreground, then LoadLibraryA of each name on its command line.
CONTROL_SOURCE = r"""
#include <windows.h>
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show) {
    (void)instance; (void)previous; (void)show;
    HWND window = CreateWindowExW(0, L"STATIC", NULL, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, GetModuleHandleW(NULL), NULL);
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
"""


def build(folder):
    """Builds the fake DLL and the control program into `folder`; gives (dll path, control path)."""
    folder.mkdir(parents=True, exist_ok=True)
    dll_source = folder / "planted.c"
    control_source = folder / "control.c"
    dll_source.write_text(FAKE_DLL_SOURCE)
    control_source.write_text(CONTROL_SOURCE)
    dll = folder / "planted.dll"
    control = folder / "control.exe"
    subprocess.run([f"{MINGW}-gcc", "-Os", "-s", "-shared", "-nostdlib", "-e", entry_symbol("DllMain", 12),
                    str(dll_source), "-lkernel32", "-o", str(dll)], check=True, capture_output=True)
    subprocess.run([f"{MINGW}-gcc", "-Os", "-s", "-mwindows", str(control_source), "-o", str(control)],
                   check=True, capture_output=True)
    return dll, control


def check_none_loaded(wine, result, downloads, markers, stub_name):
    """After a run traced with +loaddll of `stub_name` in `downloads`: no planted DLL left a marker, and whatever
    Wine took from the download folder ran its own code. Wine names a builtin after the file it found in the
    program's folder; its own code ran, not the file's. uxtheme.dll was sought, and found in the system."""
    assert list(markers.iterdir()) == []
    loaded = [(path.replace("\\\\", "\\"), kind) for path, kind in _LOADED.findall(result.stderr)]
    folder_prefix = wine.windows_path(downloads).lower() + "\\"
    from_downloads = [(path, kind) for path, kind in loaded
                      if path.lower().startswith(folder_prefix) and not path.endswith(stub_name)]
    assert all(kind == "builtin" for _, kind in from_downloads), from_downloads
    assert ("C:\\windows\\system32\\uxtheme.dll", "builtin") in loaded
