// The command-line convention of the host tools: one parser, the same --help, --version, exit codes and messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

// Exit codes every tool shares; a tool adds its own, from 3, only for outcomes a caller must tell apart.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The value ParseToolArguments returns when the command line was read and the tool should go on.
constexpr int kExitContinue = -1;

// The release every tool belongs to (the project's version, set once in the build), and the package it ships in.
extern const char kZelvorToolsVersion[];
extern const char kZelvorToolsPackage[];

// What --version prints: "<tool> (<package>) <version>", then the template the tools were built with (the template's
// PE header carries the major and minor version; its resources carry none).
std::string ToolVersionText(const char* toolName);

struct ToolDescription {
    const char* name;     // "zelvor-pack"
    const char* synopsis; // "usage: ..." lines, each ending with a line feed
    const char* help;     // what the tool does and its options, after the synopsis
    const char* outcomes; // "exit codes:" and one line per code
};

// Sets up `app` the way every tool reads its command line: -h/--help and --version, every valued option refusing a
// repetition, no unknown options. Options that CLI11 would read from the environment or a file are not used.
void ConfigureToolApp(CLI::App& app, const ToolDescription& tool);

// Parses `arguments` (without the program name). Returns kExitContinue when the tool should run; kExitDone after
// printing the help or the version to `out`; kExitUsage after printing "<tool>: <problem>" and the synopsis to `err`.
int ParseToolArguments(CLI::App& app, const ToolDescription& tool, const std::vector<std::string>& arguments,
                       std::ostream& out, std::ostream& err);

// A usage error found after parsing: "<tool>: <problem>", then the synopsis, to `err`; returns kExitUsage.
int ReportUsageError(const ToolDescription& tool, const std::string& problem, std::ostream& err);

// A failure: one line "<tool>: <what failed>: <path>: <reason>" to `err` (the path escaped for the terminal; no
// path part when `path` is empty). Returns `code`.
int ReportFailure(const ToolDescription& tool, const std::string& what, const std::string& path,
                  const std::string& reason, std::ostream& err, int code = kExitFailed);

// The system's message for an errno value.
std::string SystemReason(int error);

// Bytes as they may reach a terminal: printable ASCII as is, every other byte as \xNN; a backslash doubled when
// `doubleBackslash` (so that the text reads back unambiguously), kept otherwise (record names read better).
std::string EscapeForTerminal(const std::string& bytes, bool doubleBackslash = false);
std::string EscapeForTerminal(const std::uint8_t* data, std::size_t size, bool doubleBackslash = false);

// True when every byte is printable ASCII (0x20 to 0x7E).
bool IsPrintableAscii(const std::uint8_t* data, std::size_t size);
