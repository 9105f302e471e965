// zelvor-resfix: moves a linked stub's resource section to a page boundary of the file and sets every resource data
// entry's code page to 1252, in place.
#include <iostream>
#include <string>
#include <vector>

#include "tools/cli/ToolCommand.h"
#include "tools/cli/ToolMain.h"
#include "tools/cli/ToolFiles.h"
#include "tools/resfix/AlignResourceSection.h"
#include "tools/resfix/FixResourceCodePages.h"

namespace {

// Shared by argument parsing (usage, help, version) and by every failure report, so messages and
// exit codes match the help text.
const ToolDescription kTool = {
    "zelvor-resfix",
    "usage: zelvor-resfix IMAGE.exe\n",
    "Moves the resource section of an unsigned PE32 or PE32+ image to a page boundary of the file (so that a\n"
    "loader can map the payload from the file instead of copying it), sets the code page of every resource data\n"
    "entry to 1252 and updates the checksum, in place (the file behind any symbolic links; through a temporary\n"
    "file beside it and a rename). The file keeps its owner, group, mode and extended attributes, or nothing is\n"
    "replaced; a file with more than one hard link is refused (its other links would keep the old bytes), and\n"
    "nothing is replaced when the file changed while it was read.\n"
    "\n"
    "options:\n"
    "  -h, --help  print this help\n"
    "  --version   print the version\n",
    "exit codes:\n"
    "  0  done (also when the section and every code page were right already)\n"
    "  1  failed or refused: \"zelvor-resfix: what failed: path: reason\" on standard error\n"
    "  2  usage error: the command line is wrong\n",
};

// Every failure goes through here, so each prints the "zelvor-resfix: what failed: path: reason"
// line and returns the code that ReportFailure gives.
int Fail(const FileFault& fault) { return ReportFailure(kTool, fault.what, fault.path, fault.reason, std::cerr); }

int RunResfixTool(const std::vector<std::string>& arguments) {
    CLI::App app;
    ConfigureToolApp(app, kTool);
    std::string path;
    app.add_option("image", path)->required();
    const int parsed = ParseToolArguments(app, kTool, arguments, std::cout, std::cerr);
    if (parsed != kExitContinue) {
        return parsed;
    }
    FileFault fault;
    std::string target;
    InputFile input;
    std::vector<std::uint8_t> image;
    // Links are resolved first, so `target` is the file behind any symbolic links: it is the file
    // that is read and later replaced. fault.path is then reset to the path as typed, so the
    // message names what the user gave.
    if (!ResolveLinks(path, target, fault) || !OpenInputFile(target, kToolFileSizeLimit, "cannot read", input, fault) ||
        !ReadWholeInput(input, target, image, fault)) {
        fault.path = path;
        return Fail(fault);
    }
    std::size_t padding = 0;
    std::size_t changed = 0;
    std::string error;
    // Alignment runs first, and the code-page fix then parses the already moved image, so it
    // writes at the data entries' new file offsets. Both work only on the bytes in memory; a
    // refusal here writes nothing to disk.
    if (!AlignResourceSection(image, padding, error)) {
        return Fail(FileFault{"cannot move the resource section", path, error});
    }
    if (!FixResourceCodePages(image, changed, error)) {
        return Fail(FileFault{"cannot fix the code pages", path, error});
    }
    // When neither step changed a byte, the file is not rewritten at all and the run still counts
    // as done.
    if (padding == 0 && changed == 0) {
        return kExitDone;
    }
    OutputFile output;
    // BeginInPlace gets the still-open input; the long message is its reason for refusing a file
    // with other hard links. Any failure in the three steps returns before FinishInPlace has
    // replaced the target.
    if (!BeginInPlace(output, input, target, "cannot fix",
                      "fixing it in place would leave its other links as they are; fix a copy and rename it over each "
                      "link",
                      fault) ||
        !output.Write(image.data(), image.size(), fault) ||
        !FinishInPlace(output, input, target, "cannot fix", fault)) {
        return Fail(fault);
    }
    return kExitDone;
}

} // namespace

ZELVOR_TOOL_MAIN(RunResfixTool)
