// zelvor-stamp: writes an install tag into a signed installer, or prints the tag a file holds.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "pe/InstallTagLocator.h"
#include "pe/InstallTagLayout.h"
#include "tools/cli/InstallTagJson.h"
#include "tools/cli/JsonWriter.h"
#include "tools/cli/ToolCommand.h"
#include "tools/cli/ToolMain.h"
#include "tools/cli/ToolFiles.h"
#include "tagrule/ChildLineBounds.h"
#include "tools/stamp/StampInstallTag.h"

namespace {

// Outcomes a caller tells apart from a plain failure.
constexpr int kExitNotSigned = 3;
// Exit codes 3 and 4 lie outside the shared 0 to 2, so scripts can tell "not signed" and "no tag"
// apart from a failure.
constexpr int kExitNoTag = 4;

// The help names the text's limit and the code pages from their definitions.
std::string HelpText() {
    // Built at run time because it embeds kTagTextLimit and CodePageList() rather than fixed
    // numbers.
    return std::string(
               "Writes the install tag after the signature of a signed PE32 file, or prints the tag a file holds.\n"
               "Stamp after signing: signing again (or adding a nested signature) drops the tag.\n"
               "\n"
               "stamp: IN is copied to OUT with the tag (IN is changed only with --in-place, which changes the file\n"
               "       behind any symbolic links). TEXT is UTF-8; a text beginning with {ESC} is checked as the\n"
               "       installer decodes it (%XX gives the character U+00XX). A text the installer would refuse is\n"
               "       refused: a double quote, a control character, a word beginning with '-' or '/', a backslash at\n"
               "       the end, more than ") +
           std::to_string(kTagTextLimit) +
           " characters after decoding, or a character above U+007E that the ANSI code\n"
           "       page of the user's machine does not hold exactly (a program reading its command line in that code\n"
           "       page would get a \"best fit\", such as '-' for U+00AD). Without --code-page only printable ASCII\n"
           "       passes; with it, the characters of code page N pass and the text is stamped as that code page's\n"
           "       bytes, as the installer reads it. The output is written through a temporary file beside it and\n"
           "       renamed into place; a read-only output and an input over 2147483647 bytes are refused, and so is\n"
           "       an input that changes while it is read (nothing is replaced). In place, the file keeps its owner,\n"
           "       group, mode and extended attributes, or nothing is replaced; a file with more than one hard link\n"
           "       is refused (its other links would keep the unstamped bytes).\n"
           "read:  prints the tag's text and a line feed; bytes outside printable ASCII as \\xNN and a backslash\n"
           "       as \\\\, or the bytes exactly with --raw. With --json, one JSON object: the path, and the tag "
           "(null\n"
           "       when there is none) with its offset, length, text (every byte outside printable ASCII as \\u00NN),\n"
           "       whether it is printable ASCII, and why the installer would refuse it (null when it would not).\n"
           "\n"
           "options:\n"
           "  --text TEXT       the tag's text\n"
           "  --text-file FILE  the tag's text: the whole file (UTF-8)\n"
           "  --code-page N     the ANSI code page of the machines the download is for: " +
           CodePageList() +
           "\n"
           "                    (1252 Western, 1250 Central European, 1251 Cyrillic, 1253 Greek,\n"
           "                    932 Japanese, 936 and 950 Chinese, 949 Korean, ...)\n"
           "  --in-place        stamp IN itself\n"
           "  --raw             read: print the text's bytes unchanged\n"
           "  --json            read: print the JSON object\n"
           "  -h, --help        print this help\n"
           "  --version         print the version\n";
}

// Kept at namespace scope so the pointer from kHelp.c_str() in kTool stays valid for the whole
// run. It is defined above kTool in the same file, so it is initialized first.
const std::string kHelp = HelpText();

const ToolDescription kTool = {
    "zelvor-stamp",
    "usage: zelvor-stamp stamp IN OUT (--text TEXT | --text-file FILE) [--code-page N]\n"
    "       zelvor-stamp stamp IN --in-place (--text TEXT | --text-file FILE) [--code-page N]\n"
    "       zelvor-stamp read [--raw | --json] FILE\n",
    kHelp.c_str(),
    "exit codes:\n"
    "  0  done\n"
    "  1  failed: \"zelvor-stamp: what failed: path: reason\" on standard error\n"
    "  2  usage error: the command line is wrong\n"
    "  3  stamp: not signed (the file has no certificate table)\n"
    "  4  read: the file holds no install tag\n",
};

// Defaults to kExitFailed; Read and Stamp pass kExitNoTag or kExitNotSigned for the outcomes the
// help lists separately.
int Fail(const FileFault& fault, int code = kExitFailed) {
    return ReportFailure(kTool, fault.what, fault.path, fault.reason, std::cerr, code);
}

void WarnAboutText(const std::string& text) {
    // Only warns on standard error; the text has already been printed or stamped unchanged.
    if (!IsPrintableAscii(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
        std::cerr << "zelvor-stamp: warning: the tag holds bytes outside printable ASCII; the installer reads them in "
                     "the ANSI code page of the user's machine\n";
    }
}

// The JSON object of `read --json`; `location` empty when the file holds no tag.
std::string ReadJson(const std::string& path, const std::vector<std::uint8_t>& bytes,
                     const std::optional<InstallTagLocation>& location) {
    JsonWriter json;
    json.BeginObject();
    json.Key("tool");
    json.String(std::string("zelvor-stamp ") + kZelvorToolsVersion);
    json.Key("path");
    json.String(path);
    json.Key("installTag");
    (void)WriteInstallTagJson(json, bytes.data(), location);
    json.EndObject();
    return json.Text();
}

int Read(const std::string& path, bool raw, bool asJson) {
    std::vector<std::uint8_t> bytes;
    FileFault fault;
    if (!ReadWholeFileChecked(path, kToolFileSizeLimit, "cannot read", bytes, fault)) {
        return Fail(fault);
    }
    const std::optional<InstallTagLocation> location = LocateInstallTag(bytes.data(), bytes.size());
    // With --json, the object is printed even when there is no tag (its installTag then empty),
    // and the run still ends with exit code 4 below.
    if (asJson) {
        std::cout << ReadJson(path, bytes, location);
        if (!std::cout.flush()) {
            // The path is left empty because the failure is on standard output, not on the file.
            return Fail(FileFault{"cannot write the text", "", "standard output failed"});
        }
    }
    if (!location) {
        return Fail(FileFault{"no install tag", path, "the file holds no install tag"}, kExitNoTag);
    }
    // The offset and length come from LocateInstallTag on these same bytes.
    const std::uint8_t* text = bytes.data() + location->textOffset;
    if (asJson) {
        // With --json, no text line follows the object; only the warning can still appear.
        WarnAboutText(std::string(text, text + location->textLength));
        return kExitDone;
    }
    // --raw writes the bytes unchanged; otherwise bytes outside printable ASCII are escaped for
    // the terminal.
    if (raw) {
        std::cout.write(reinterpret_cast<const char*>(text), static_cast<std::streamsize>(location->textLength));
    } else {
        std::cout << EscapeForTerminal(text, location->textLength, true);
    }
    std::cout << "\n";
    if (!std::cout.flush()) {
        return Fail(FileFault{"cannot write the text", "", "standard output failed"});
    }
    // The warning is issued only after the text has been flushed, so it goes to standard error
    // after the output.
    WarnAboutText(std::string(text, text + location->textLength));
    return kExitDone;
}

int Stamp(const std::vector<std::string>& paths, bool inPlace, const std::optional<std::string>& text,
          const std::optional<std::string>& textFile, unsigned codePage) {
    // CLI11's excludes catches both being given, but not neither; this check covers both cases.
    if (text.has_value() == textFile.has_value()) {
        return ReportUsageError(kTool, "give exactly one of --text and --text-file", std::cerr);
    }
    // For example, `stamp IN OUT --in-place` has two paths and is a usage error, as is `stamp IN`
    // without --in-place.
    if (paths.size() != (inPlace ? 1u : 2u)) {
        return ReportUsageError(kTool, inPlace ? "--in-place takes IN only" : "give IN and OUT", std::cerr);
    }
    const std::string& input = paths[0];
    const std::string& output = inPlace ? paths[0] : paths[1];
    // Two different spellings of the same file are caught here. If either path fails to resolve,
    // the check is skipped and StampFile reports the real error.
    if (!inPlace) {
        std::string resolvedInput, resolvedOutput;
        FileFault ignored;
        if (ResolveLinks(input, resolvedInput, ignored) && ResolveLinks(output, resolvedOutput, ignored) &&
            resolvedInput == resolvedOutput) {
            return ReportUsageError(kTool, "OUT is IN; use --in-place to change IN", std::cerr);
        }
    }
    std::string tagText;
    if (textFile) {
        std::vector<std::uint8_t> bytes;
        FileFault fault;
        // The text file is read with kInstallTagMaxTextLength as its size limit, the same limit
        // StampFile applies to the typed text.
        if (!ReadWholeFileChecked(*textFile, kInstallTagMaxTextLength, "cannot read the text file", bytes, fault)) {
            return Fail(fault);
        }
        tagText.assign(bytes.begin(), bytes.end());
    } else {
        tagText = *text;
    }
    FileFault fault;
    StampReport report;
    const ZelvorStatus status = StampFile(input, output, tagText, fault, report, codePage);
    if (status != ZELVOR_OK) {
        // Only ZELVOR_STAMP_NOT_SIGNED maps to exit code 3; every other refusal or file error
        // gives 1.
        return Fail(fault, status == ZELVOR_STAMP_NOT_SIGNED ? kExitNotSigned : kExitFailed);
    }
    // The output path is escaped for the terminal, since it may hold any bytes.
    std::cout << "zelvor-stamp: " << EscapeForTerminal(report.outputPath) << ": install tag of " << report.textLength
              << " bytes written at offset " << report.tagOffset << ", in the certificate table after the signature ("
              << report.tableSize << " bytes now); the file is " << report.outputSize << " bytes\n";
    return kExitDone;
}

int RunStampTool(const std::vector<std::string>& arguments) {
    CLI::App app;
    ConfigureToolApp(app, kTool);
    // Exactly one subcommand is required, so after parsing either `read` or `stamp` has run.
    app.require_subcommand(1);
    CLI::App* stamp = app.add_subcommand("stamp", "write the install tag");
    std::vector<std::string> paths;
    bool inPlace = false;
    std::string text, textFile;
    // TakeAll keeps every positional path, so Stamp can count them and give its own usage message.
    stamp->add_option("paths", paths)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    stamp->add_flag("--in-place", inPlace);
    CLI::Option* textOption = stamp->add_option("--text", text)->allow_extra_args(false);
    CLI::Option* fileOption = stamp->add_option("--text-file", textFile)->allow_extra_args(false);
    textOption->excludes(fileOption);
    unsigned codePage = 0;
    // 0 is the default, meaning "not given": the range keeps a typed 0 out. A value in the range
    // that the tool does not know is reported by the text check as an unknown code page.
    stamp->add_option("--code-page", codePage)->check(CLI::Range(1u, 65535u))->allow_extra_args(false);
    CLI::App* read = app.add_subcommand("read", "print the install tag");
    std::string readPath;
    bool raw = false;
    bool asJson = false;
    read->add_option("file", readPath)->required();
    CLI::Option* rawOption = read->add_flag("--raw", raw);
    // --json and --raw exclude each other, since each chooses a different output.
    read->add_flag("--json", asJson)->excludes(rawOption);

    const int parsed = ParseToolArguments(app, kTool, arguments, std::cout, std::cerr);
    if (parsed != kExitContinue) {
        return parsed;
    }
    // With exactly one subcommand required, anything that is not `read` is `stamp`.
    if (read->parsed()) {
        return Read(readPath, raw, asJson);
    }
    // Option counts are used rather than emptiness, so `--text ""` counts as a given empty text
    // and is not treated as missing.
    return Stamp(paths, inPlace, textOption->count() != 0 ? std::optional<std::string>(text) : std::nullopt,
                 fileOption->count() != 0 ? std::optional<std::string>(textFile) : std::nullopt, codePage);
}

} // namespace

ZELVOR_TOOL_MAIN(RunStampTool)
