// The command-line convention of the host tools.
#include "tools/cli/ToolCommand.h"

#include <algorithm>
#include <cstring>

// ZELVOR_VERSION and ZELVOR_VERSION_MAJOR/MINOR come from the build: project(Zelvor VERSION ...).
const char kZelvorToolsVersion[] = ZELVOR_VERSION;
const char kZelvorToolsPackage[] = "zelvor-tools";

namespace {

// CLI11's messages may span lines; a usage error is one line.
std::string OneLine(std::string text) {
    // Each line break becomes a space, then trailing spaces are trimmed, so "bad value\n" ends as
    // "bad value"; spaces inside the text are kept as they are.
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

void PrintHelp(const ToolDescription& tool, std::ostream& out) {
    // The synopsis lines already end with a line feed, so only the help gets one here; the
    // outcomes text is written exactly as given.
    out << tool.synopsis << "\n" << tool.help << "\n" << tool.outcomes;
}

} // namespace

std::string ToolVersionText(const char* toolName) {
    // Two lines of text. The major and minor macros are joined to their neighbouring literals at
    // compile time, so the build must define them as string literals.
    return std::string(toolName) + " (" + kZelvorToolsPackage + ") " + kZelvorToolsVersion + "\n" +
           "built with the template of " + kZelvorToolsPackage + " " + kZelvorToolsVersion +
           " (image version " ZELVOR_VERSION_MAJOR "." ZELVOR_VERSION_MINOR " in its PE header)\n";
}

void ConfigureToolApp(CLI::App& app, const ToolDescription& tool) {
    app.name(tool.name);
    app.set_help_flag("-h,--help", "print the help and exit");
    app.set_version_flag("--version", ToolVersionText(tool.name));
    // CLI11 applies option defaults to options added later, so this call must come before the tool
    // adds its options for the Throw policy to reach them.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.allow_windows_style_options(false);
}

int ParseToolArguments(CLI::App& app, const ToolDescription& tool, const std::vector<std::string>& arguments,
                       std::ostream& out, std::ostream& err) {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        PrintHelp(tool, out);
        return kExitDone;
    } catch (const CLI::CallForAllHelp&) {
        PrintHelp(tool, out);
        return kExitDone;
    } catch (const CLI::CallForVersion&) {
        out << ToolVersionText(tool.name);
        return kExitDone;
    } catch (const CLI::ParseError& error) {
        // When CLI11 gives no text, the error's name stands in so the usage line is never empty.
        std::string message = error.what();
        if (message.empty()) {
            message = error.get_name();
        }
        // CLI11 words a repeated single-valued option as a count of arguments.
        const std::size_t repeated = message.find("At Most 1 required but received");
        // The text before the phrase is kept and the phrase with everything after it is replaced:
        // "--out: At Most 1 required but received 2" becomes "--out: given more than once".
        if (repeated != std::string::npos) {
            message = message.substr(0, repeated) + "given more than once";
        }
        return ReportUsageError(tool, OneLine(EscapeForTerminal(message)), err);
    }
    return kExitContinue;
}

int ReportUsageError(const ToolDescription& tool, const std::string& problem, std::ostream& err) {
    // No line feed is added after the synopsis because each of its lines ends with one; the flush
    // makes the message appear before the process exits.
    err << tool.name << ": " << problem << "\n" << tool.synopsis;
    err.flush();
    return kExitUsage;
}

int ReportFailure(const ToolDescription& tool, const std::string& what, const std::string& path,
                  const std::string& reason, std::ostream& err, int code) {
    err << tool.name << ": " << what;
    // An empty path drops its part, giving "<tool>: <what>: <reason>".
    if (!path.empty()) {
        err << ": " << EscapeForTerminal(path);
    }
    err << ": " << EscapeForTerminal(reason) << "\n";
    err.flush();
    return code;
}

std::string SystemReason(int error) { return std::strerror(error); }

std::string EscapeForTerminal(const std::uint8_t* data, std::size_t size, bool doubleBackslash) {
    // Each escaped byte is written high nibble first in lowercase: 0x1B becomes "\x1b" and 0xE9
    // becomes "\xe9"; 0x7F is escaped too.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // This is only the least size; each escaped byte takes four characters, so the string may grow
    // up to four times the input.
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = data[i];
        // The backslash is tested before the printable range because 0x5C is printable; without
        // `doubleBackslash` it passes through unchanged.
        if (c == '\\' && doubleBackslash) {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

std::string EscapeForTerminal(const std::string& bytes, bool doubleBackslash) {
    return EscapeForTerminal(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), doubleBackslash);
}

bool IsPrintableAscii(const std::uint8_t* data, std::size_t size) {
    // An empty range gives true.
    return std::all_of(data, data + size, [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
}
