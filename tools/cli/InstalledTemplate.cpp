// Where the tools find the template installed with them.
#include "tools/cli/InstalledTemplate.h"

#include "tools/cli/ToolFiles.h"

std::string TemplatePathBeside(const std::string& executablePath) {
    const std::size_t slash = executablePath.find_last_of(kFolderSeparators);
    const std::string folder = slash == std::string::npos ? "." : executablePath.substr(0, slash);
    // ZELVOR_TEMPLATE_FROM_BIN: the install's data folder relative to its program folder, set by the build.
    return (folder.empty() ? std::string("/") : folder + "/") + ZELVOR_TEMPLATE_FROM_BIN;
}

std::string InstalledTemplatePath() {
    // The running program's own file: the tools work from wherever the package was put.
    const std::string program = RunningProgramPath();
    return program.empty() ? std::string() : TemplatePathBeside(program);
}
