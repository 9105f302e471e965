// Each tool's entry point: its arguments as UTF-8 strings on every system, so that the tool's own code never knows
// which one it runs on. On Windows the program starts at wmain, the arguments as Windows split its UTF-16 command
// line, and standard output and error are switched to binary mode, so that every byte (a line feed too) reaches
// them as the tool wrote it.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
std::vector<std::string> ToolArguments(int argc, wchar_t** argv);
#define ZELVOR_TOOL_MAIN(run)                                                                                          \
    int wmain(int argc, wchar_t** argv) { return run(ToolArguments(argc, argv)); }
#else
std::vector<std::string> ToolArguments(int argc, char** argv);
#define ZELVOR_TOOL_MAIN(run)                                                                                          \
    int main(int argc, char** argv) { return run(ToolArguments(argc, argv)); }
#endif
