// Where the tools find the template installed with them, without being told.
#pragma once

#include <string>

// The template's name in a release.
constexpr char kTemplateFileName[] = "ZelvorInstallerTemplate.exe";

// The template installed beside the tools: the running executable's folder (links resolved), then the path the
// build fixed from the install layout (../share/zelvor-tools/ZelvorInstallerTemplate.exe under /usr/bin).
// Empty when the executable's path cannot be read. The file need not exist.
std::string InstalledTemplatePath();

// The same, relative to the folder of the executable at `executablePath`.
std::string TemplatePathBeside(const std::string& executablePath);
