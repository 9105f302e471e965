// The command tail of a full Windows command line, as the platform's start-up code hands it to a wWinMain.
#pragma once

#include <windows.h>

// Past the program's name, in which a quoted part may hold blanks, then past the blanks (any unit up to the
// space) that follow it.
inline const wchar_t* CommandTail(const wchar_t* line) {
    bool quoted = false;
    while (*line > L' ' || (*line != L'\0' && quoted)) {
        if (*line == L'"') {
            quoted = !quoted;
        }
        ++line;
    }
    while (*line != L'\0' && *line <= L' ') {
        ++line;
    }
    return line;
}
