// Entry point of zelvor-pack.
#include <iostream>

#include "tools/cli/ToolMain.h"
#include "tools/pack/PackCommand.h"

namespace {

// Runs the command with the process's standard output and error as its two streams.
int RunPackTool(const std::vector<std::string>& arguments) { return RunPackCommand(arguments, std::cout, std::cerr); }

} // namespace

ZELVOR_TOOL_MAIN(RunPackTool)
