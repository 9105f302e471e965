// Test helper: runs the command line given in ZELVOR_RUN_COMMAND_LINE exactly as it stands (or, without it,
// the one that follows its own name), waits for it, and prints the program's full 32-bit exit code in
// hexadecimal on stdout (a Unix exit status keeps only its low 8 bits).
#include <windows.h>

#include <cstdio>

#include "platform/CommandTail.h"

int Run(wchar_t* commandLine);

int wmain() {
    static wchar_t exact[32768];
    if (GetEnvironmentVariableW(L"ZELVOR_RUN_COMMAND_LINE", exact, 32768) - 1 < 32767) {
        SetEnvironmentVariableW(L"ZELVOR_RUN_COMMAND_LINE", nullptr);
        return Run(exact);
    }
    wchar_t* tail = reinterpret_cast<wchar_t*>(
        const_cast<char16_t*>(CommandTail(reinterpret_cast<const char16_t*>(GetCommandLineW()))));
    return Run(tail);
}

int Run(wchar_t* commandLine) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::printf("start-failed %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    std::printf("exit-code 0x%08lx\n", code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
