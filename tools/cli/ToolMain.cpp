// The arguments of a tool's entry point (ToolMain.h).
#include "tools/cli/ToolMain.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

// Skips argv[0], the program's own name, so the list holds only what the user typed, each argument
// converted from UTF-16 to UTF-8.
std::vector<std::string> ToolArguments(int argc, wchar_t** argv) {
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const int length = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        // With a length of -1 the count includes the terminating zero, so a failed conversion (0)
        // gets a one-byte buffer that the resize below empties into "".
        std::string text(length > 0 ? static_cast<std::size_t>(length) : 1u, '\0');
        if (length > 0) {
            (void)::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &text[0], length, nullptr, nullptr);
        }
        text.resize(text.size() - 1); // the terminating zero
        arguments.push_back(text);
    }
    return arguments;
}
#else
std::vector<std::string> ToolArguments(int argc, char** argv) {
    // When argc is 0 both ends are argv, giving an empty list; otherwise argv[0] is left out.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
#endif
