// Where the tools find the template installed with them.
#include "tools/cli/InstalledTemplate.h"

#include <unistd.h>

#include <climits>

std::string TemplatePathBeside(const std::string& executablePath) {
    const std::size_t slash = executablePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : executablePath.substr(0, slash);
    // ZELVOR_TEMPLATE_FROM_BIN: the install's data folder relative to its program folder, set by the build.
    return (folder.empty() ? std::string("/") : folder + "/") + ZELVOR_TEMPLATE_FROM_BIN;
}

std::string InstalledTemplatePath() {
    // The kernel's link to the running executable, resolved: the tools work from wherever the package was put.
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return std::string();
    }
    return TemplatePathBeside(std::string(buffer, static_cast<std::size_t>(length)));
}
