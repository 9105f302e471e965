// Test helper: starts the program at argv[1] suspended, moves its file to argv[3] and copies argv[2] to where it
// was, then lets it run: the process runs the image of the first file while its path names the second. The rest
// of the arguments form the program's command tail. Prints "exit-code 0x%08x" with its full exit code.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::printf("usage: StartSwappedStub PROGRAM REPLACEMENT MOVED-TO [ARGUMENT...]\n");
        return 2;
    }
    static wchar_t commandLine[32768];
    int length = swprintf(commandLine, 32768, L"\"%ls\"", argv[1]);
    for (int i = 4; i < argc && length > 0 && length < 32000; ++i) {
        length += swprintf(commandLine + length, 32768 - length, L" %ls", argv[i]);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(argv[1], commandLine, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &process)) {
        std::printf("start-failed %lu\n", GetLastError());
        return 1;
    }
    if (!MoveFileW(argv[1], argv[3]) || !CopyFileW(argv[2], argv[1], TRUE)) {
        std::printf("swap-failed %lu\n", GetLastError());
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    std::printf("exit-code 0x%08lx\n", static_cast<unsigned long>(exitCode));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
