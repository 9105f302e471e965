/* zelvor-hold-file FILE: opens FILE for reading and writing without sharing it (as an editor or a running installer
   may), says "held" on standard output, and keeps it open until its standard input ends. Exit 1 when it cannot. */
#include <windows.h>

#include <stdio.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fputs("usage: zelvor-hold-file FILE\n", stderr);
        return 2;
    }
    HANDLE file =
        CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "zelvor-hold-file: cannot open: error %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    fputs("held\n", stdout);
    fflush(stdout);
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, NULL) && got > 0) {
    }
    CloseHandle(file);
    return 0;
}
