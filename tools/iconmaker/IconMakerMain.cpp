// zelvor-iconmaker: writes the stub's icon file.
#include <iostream>
#include <string>
#include <vector>

#include "tools/cli/ToolCommand.h"
#include "tools/cli/ToolMain.h"
#include "tools/cli/ToolFiles.h"
#include "tools/iconmaker/InstallerIcon.h"

namespace {

const ToolDescription kTool = {
    "zelvor-iconmaker",
    "usage: zelvor-iconmaker OUTPUT.ico\n",
    "Draws the stub's icon (six images: 48, 32 and 16 pixels, 8 and 32 bits per pixel) into OUTPUT.ico,\n"
    "through a temporary file beside it and a rename.\n"
    "\n"
    "options:\n"
    "  -h, --help  print this help\n"
    "  --version   print the version\n",
    "exit codes:\n"
    "  0  done\n"
    "  1  failed: \"zelvor-iconmaker: what failed: path: reason\" on standard error\n"
    "  2  usage error: the command line is wrong\n",
};

// Takes exactly one required positional path, then builds the whole icon in memory before any file
// is touched.
int RunIconMakerTool(const std::vector<std::string>& arguments) {
    CLI::App app;
    ConfigureToolApp(app, kTool);
    std::string path;
    app.add_option("output", path)->required();
    // Any result other than kExitContinue is returned as the exit code, so parsing alone decides
    // whether the icon is drawn at all.
    const int parsed = ParseToolArguments(app, kTool, arguments, std::cout, std::cerr);
    if (parsed != kExitContinue) {
        return parsed;
    }
    const std::vector<std::uint8_t> icon = MakeInstallerIconFile();
    FileFault fault;
    OutputFile output;
    // The || chain stops at the first step that fails, and that step fills fault, so the reported
    // what, path and reason come from it; Commit runs only after every byte is written.
    if (!CheckReplaceableOutput(path, fault) || !output.Create(path, fault) ||
        !output.Write(icon.data(), icon.size(), fault) || !output.Commit(NewFileMode(false), fault)) {
        return ReportFailure(kTool, fault.what, fault.path, fault.reason, std::cerr);
    }
    return kExitDone;
}

} // namespace

ZELVOR_TOOL_MAIN(RunIconMakerTool)
