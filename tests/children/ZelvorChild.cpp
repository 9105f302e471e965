// Stand-in for the suite's setup and updater programs: logs what it was given, waits, ends with a chosen code.
//
// Built twice: ZELVOR_CHILD_SETUP gives ZelvorUpdaterSetup.exe (program=setup, variables ZELVOR_SETUP_*),
// otherwise ZelvorUpdater.exe (program=updater, variables ZELVOR_UPDATER_*).
//
// Environment:
//   ZELVOR_CHILD_LOG             file to which one record is appended; unset: nothing is written
//   ZELVOR_<ROLE>_EXIT           exit code, decimal (optionally negative) or 0x hexadecimal; unset: 0;
//                                unreadable: 87 (so that a mistyped test shows)
//   ZELVOR_<ROLE>_DELAY_MS       milliseconds to wait after logging, decimal; unset: none
//
// Log record (UTF-8, LF line ends, one key=value per line, a blank line after the record; in a value '%',
// CR and LF are written as %25, %0D and %0A):
//   program=setup|updater
//   commandLine=<GetCommandLineW()>
//   arguments=<the command tail as the C runtime hands it to wWinMain>
//   workingDirectory=<GetCurrentDirectoryW()>
//   modulePath=<GetModuleFileNameW(NULL)>
//   processId=<decimal>
//   exitCode=<the code it ends with, 0x and 8 lowercase hex digits>
#include <windows.h>

#ifdef ZELVOR_CHILD_SETUP
#define ZELVOR_CHILD_PROGRAM "setup"
#define ZELVOR_CHILD_VARIABLE(suffix) L"ZELVOR_SETUP_" suffix
#else
#define ZELVOR_CHILD_PROGRAM "updater"
#define ZELVOR_CHILD_VARIABLE(suffix) L"ZELVOR_UPDATER_" suffix
#endif

namespace {

// A growable byte buffer on the process heap; the program is small and does without the C++ library.
class Text {
  public:
    ~Text() {
        if (data_ != nullptr) {
            HeapFree(GetProcessHeap(), 0, data_);
        }
    }
    void Append(const char* bytes, DWORD length) {
        if (size_ + length > capacity_) {
            DWORD capacity = capacity_ == 0 ? 1024 : capacity_;
            while (capacity < size_ + length) {
                capacity *= 2;
            }
            void* grown = data_ == nullptr ? HeapAlloc(GetProcessHeap(), 0, capacity)
                                           : HeapReAlloc(GetProcessHeap(), 0, data_, capacity);
            if (grown == nullptr) {
                ExitProcess(ERROR_NOT_ENOUGH_MEMORY);
            }
            data_ = static_cast<char*>(grown);
            capacity_ = capacity;
        }
        CopyMemory(data_ + size_, bytes, length);
        size_ += length;
    }
    void Append(const char* text) { Append(text, lstrlenA(text)); }
    const char* Data() const { return data_; }
    DWORD Size() const { return size_; }

  private:
    char* data_ = nullptr;
    DWORD size_ = 0;
    DWORD capacity_ = 0;
};

void AppendValue(Text& out, const wchar_t* value) {
    const int length = lstrlenW(value);
    if (length == 0) {
        return;
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, value, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return;
    }
    char* utf8 = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, bytes));
    if (utf8 == nullptr) {
        return;
    }
    WideCharToMultiByte(CP_UTF8, 0, value, length, utf8, bytes, nullptr, nullptr);
    for (int i = 0; i < bytes; ++i) {
        switch (utf8[i]) {
        case '%':
            out.Append("%25");
            break;
        case '\r':
            out.Append("%0D");
            break;
        case '\n':
            out.Append("%0A");
            break;
        default:
            out.Append(utf8 + i, 1);
            break;
        }
    }
    HeapFree(GetProcessHeap(), 0, utf8);
}

void AppendLine(Text& out, const char* key, const wchar_t* value) {
    out.Append(key);
    out.Append("=");
    AppendValue(out, value);
    out.Append("\n");
}

void AppendNumber(Text& out, const char* key, DWORD value, bool hexadecimal) {
    char digits[16];
    wsprintfA(digits, hexadecimal ? "0x%08lx" : "%lu", static_cast<unsigned long>(value));
    out.Append(key);
    out.Append("=");
    out.Append(digits);
    out.Append("\n");
}

// Reads a variable into `buffer`; false when it is unset or does not fit.
bool ReadVariable(const wchar_t* name, wchar_t* buffer, DWORD size) {
    const DWORD length = GetEnvironmentVariableW(name, buffer, size);
    return length != 0 && length < size;
}

// Decimal with an optional '-', or 0x hexadecimal; the value is taken modulo 2^32.
bool ParseNumber(const wchar_t* text, DWORD& value) {
    value = 0;
    bool negative = false;
    DWORD base = 10;
    if (text[0] == L'-') {
        negative = true;
        ++text;
    } else if (text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        base = 16;
        text += 2;
    }
    if (*text == 0) {
        return false;
    }
    for (; *text != 0; ++text) {
        DWORD digit;
        if (*text >= L'0' && *text <= L'9') {
            digit = *text - L'0';
        } else if (base == 16 && *text >= L'a' && *text <= L'f') {
            digit = *text - L'a' + 10;
        } else if (base == 16 && *text >= L'A' && *text <= L'F') {
            digit = *text - L'A' + 10;
        } else {
            return false;
        }
        value = value * base + digit;
    }
    if (negative) {
        value = 0u - value;
    }
    return true;
}

void AppendRecord(const wchar_t* logPath, const wchar_t* arguments, DWORD exitCode) {
    Text record;
    record.Append("program=" ZELVOR_CHILD_PROGRAM "\n");
    AppendLine(record, "commandLine", GetCommandLineW());
    AppendLine(record, "arguments", arguments);
    wchar_t path[32768];
    const DWORD directoryLength = GetCurrentDirectoryW(32768, path);
    AppendLine(record, "workingDirectory", directoryLength != 0 && directoryLength < 32768 ? path : L"");
    const DWORD moduleLength = GetModuleFileNameW(nullptr, path, 32768);
    AppendLine(record, "modulePath", moduleLength != 0 && moduleLength < 32768 ? path : L"");
    AppendNumber(record, "processId", GetCurrentProcessId(), false);
    AppendNumber(record, "exitCode", exitCode, true);
    record.Append("\n");

    // Another child may be appending at the same moment: retry a sharing violation for a while.
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE log = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (log != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(log, record.Data(), record.Size(), &written, nullptr);
            CloseHandle(log);
            return;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION) {
            return;
        }
        Sleep(20);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR arguments, int) {
    wchar_t value[64];
    DWORD exitCode = 0;
    if (ReadVariable(ZELVOR_CHILD_VARIABLE(L"EXIT"), value, 64) && !ParseNumber(value, exitCode)) {
        exitCode = ERROR_INVALID_PARAMETER;
    }
    DWORD delay = 0;
    if (ReadVariable(ZELVOR_CHILD_VARIABLE(L"DELAY_MS"), value, 64) &&
        (value[0] == L'-' || !ParseNumber(value, delay))) {
        delay = 0;
    }

    static wchar_t logPath[32768];
    if (ReadVariable(L"ZELVOR_CHILD_LOG", logPath, 32768)) {
        AppendRecord(logPath, arguments != nullptr ? arguments : L"", exitCode);
    }
    if (delay != 0) {
        Sleep(delay);
    }
    return static_cast<int>(exitCode);
}
