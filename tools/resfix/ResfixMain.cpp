// zelvor-resfix: sets every resource data entry's code page of a linked stub to 1252, in place.
#include <iostream>
#include <string>
#include <vector>

#include "tools/cli/ToolCommand.h"
#include "tools/cli/ToolFiles.h"
#include "tools/resfix/FixResourceCodePages.h"

namespace {

const ToolDescription kTool = {
    "zelvor-resfix",
    "usage: zelvor-resfix IMAGE.exe\n",
    "Sets the code page of every resource data entry of an unsigned PE32 image to 1252 and updates the\n"
    "checksum, in place (the file behind any symbolic links; through a temporary file beside it and a rename).\n"
    "\n"
    "options:\n"
    "  -h, --help  print this help\n"
    "  --version   print the version\n",
    "exit codes:\n"
    "  0  done (also when every code page was right already)\n"
    "  1  failed or refused: \"zelvor-resfix: what failed: path: reason\" on standard error\n"
    "  2  usage error: the command line is wrong\n",
};

int Fail(const FileFault& fault) { return ReportFailure(kTool, fault.what, fault.path, fault.reason, std::cerr); }

} // namespace

int main(int argc, char** argv) {
    CLI::App app;
    ConfigureToolApp(app, kTool);
    std::string path;
    app.add_option("image", path)->required();
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int parsed = ParseToolArguments(app, kTool, arguments, std::cout, std::cerr);
    if (parsed != kExitContinue) {
        return parsed;
    }
    FileFault fault;
    std::string target;
    InputFile input;
    std::vector<std::uint8_t> image;
    if (!ResolveLinks(path, target, fault) || !OpenInputFile(target, kToolFileSizeLimit, "cannot read", input, fault) ||
        !ReadWholeInput(input, target, image, fault)) {
        fault.path = path;
        return Fail(fault);
    }
    std::size_t changed = 0;
    std::string error;
    if (!FixResourceCodePages(image, changed, error)) {
        return Fail(FileFault{"cannot fix the code pages", path, error});
    }
    if (changed == 0) {
        return kExitDone;
    }
    OutputFile output;
    if (!CheckReplaceableOutput(target, fault) || !output.Create(target, fault) ||
        !output.Write(image.data(), image.size(), fault) || !output.Commit(input.mode, fault)) {
        return Fail(fault);
    }
    return kExitDone;
}
