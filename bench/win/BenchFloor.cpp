// The benchmark's floor: starts the setup program named on the command line, waits for it, and exits.
#include "bench/win/BenchStart.h"

// Usage: BenchFloor.exe <full path of the setup program>; the program's folder is its working directory.
extern "C" [[noreturn]] void WINAPI FloorEntry() {
    const wchar_t* setupPath = CommandTail();
    wchar_t folder[MAX_PATH + 1];
    int length = Append(folder, MAX_PATH + 1, 0, setupPath);
    while (length > 0 && folder[length - 1] != L'\\') {
        --length;
    }
    if (length > 0) {
        folder[length - 1] = L'\0';
    }
    ::ExitProcess(length > 0 && RunSetupAndWait(setupPath, folder) ? 0 : 1);
}
