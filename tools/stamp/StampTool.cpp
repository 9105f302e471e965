// zelvor-stamp: writes an install tag into a signed installer, or prints the tag a file holds.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "handoff/InstallTag.h"
#include "tools/stamp/StampInstallTag.h"

namespace {

constexpr const char* kUsage =
    "usage: zelvor-stamp stamp IN OUT (--text TEXT | --text-file FILE)\n"
    "       zelvor-stamp stamp IN --in-place (--text TEXT | --text-file FILE)\n"
    "       zelvor-stamp read FILE\n"
    "Writes the install tag after the signature of a signed PE32 file (IN is changed only\n"
    "with --in-place), or prints the tag's text (exit 1 when there is none). TEXT is stored byte for\n"
    "byte; the installer reads it in the ANSI code page of the machine it runs on.\n";

int Fail(StampStatus status, const std::string& message) {
    std::cerr << "zelvor-stamp: " << message << "\n";
    if (status == StampStatus::kUsage) {
        std::cerr << kUsage;
    }
    return static_cast<int>(status);
}

int Read(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) {
        return Fail(StampStatus::kFileError, "cannot read " + path);
    }
    const std::optional<InstallTagLocation> location = LocateInstallTag(bytes.data(), bytes.size());
    if (!location) {
        std::cerr << "zelvor-stamp: " << path << ": no install tag\n";
        return static_cast<int>(StampStatus::kNoTag);
    }
    std::cout.write(reinterpret_cast<const char*>(bytes.data() + location->textOffset),
                    static_cast<std::streamsize>(location->textLength));
    std::cout << "\n";
    return std::cout.flush() ? 0 : Fail(StampStatus::kFileError, "cannot write the text");
}

int Stamp(const std::vector<std::string>& arguments) {
    std::vector<std::string> paths;
    std::optional<std::string> text;
    std::optional<std::string> textFile;
    bool inPlace = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--in-place") {
            inPlace = true;
        } else if (argument == "--text" || argument == "--text-file") {
            if (i + 1 == arguments.size()) {
                return Fail(StampStatus::kUsage, argument + " needs a value");
            }
            (argument == "--text" ? text : textFile) = arguments[++i];
        } else if (argument.size() > 1 && argument[0] == '-') {
            return Fail(StampStatus::kUsage, "unknown option " + argument);
        } else {
            paths.push_back(argument);
        }
    }
    if (text.has_value() == textFile.has_value()) {
        return Fail(StampStatus::kUsage, "give exactly one of --text and --text-file");
    }
    if (paths.size() != (inPlace ? 1u : 2u)) {
        return Fail(StampStatus::kUsage, inPlace ? "--in-place takes IN only" : "give IN and OUT");
    }
    const std::string& input = paths[0];
    const std::string& output = inPlace ? paths[0] : paths[1];
    std::error_code error;
    if (!inPlace && std::filesystem::equivalent(input, output, error)) {
        return Fail(StampStatus::kUsage, "OUT is IN; use --in-place to change IN");
    }
    if (textFile) {
        std::vector<std::uint8_t> bytes;
        if (!ReadWholeFile(*textFile, bytes)) {
            return Fail(StampStatus::kFileError, "cannot read " + *textFile);
        }
        text.emplace(bytes.begin(), bytes.end());
    }
    std::string message;
    const StampStatus status = StampFile(input, output, *text, message);
    return status == StampStatus::kStamped ? 0 : Fail(status, message);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (arguments.size() == 2 && arguments[0] == "read") {
        return Read(arguments[1]);
    }
    if (!arguments.empty() && arguments[0] == "stamp") {
        return Stamp(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    }
    return Fail(StampStatus::kUsage, "expected a command: stamp or read");
}
