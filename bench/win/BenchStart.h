// What the floor and the limit share: the entry without a C runtime, the setup's start and wait, the tail's switch.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "platform/CommandTail.h"

// Starts the setup program through the shell, as the stub does ("open", no UI on failure, the working directory
// given), and waits for its end. False when it could not be started.
inline bool RunSetupAndWait(const wchar_t* setupPath, const wchar_t* workingDirectory) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = setupPath;
    info.lpParameters = L"-install -silent ";
    info.lpDirectory = workingDirectory;
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info) || info.hProcess == nullptr) {
        return false;
    }
    (void)::WaitForSingleObject(info.hProcess, INFINITE);
    (void)::CloseHandle(info.hProcess);
    return true;
}

// The command tail of this program's command line.
inline const wchar_t* CommandTail() {
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");
    return reinterpret_cast<const wchar_t*>(CommandTail(reinterpret_cast<const char16_t*>(::GetCommandLineW())));
}

// Length of a terminated wide string.
inline int TextLength(const wchar_t* text) {
    int length = 0;
    while (text[length] != L'\0') {
        ++length;
    }
    return length;
}

// Appends a terminated wide string at position `at` of `buffer` (capacity `capacity`, terminator included);
// returns the new length, or -1 when it does not fit.
inline int Append(wchar_t* buffer, int capacity, int at, const wchar_t* text) {
    if (at < 0) {
        return -1;
    }
    const int length = TextLength(text);
    if (length >= capacity - at) {
        return -1;
    }
    for (int i = 0; i < length; ++i) {
        buffer[at + i] = text[i];
    }
    buffer[at + length] = L'\0';
    return at + length;
}
