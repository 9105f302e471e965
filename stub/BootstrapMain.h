// The program's entry routine and the whole order of a run.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

// Runs the stub once: `instance` is the module handle of the stub's own executable, `commandTail` the
// command line without the program's name. Returns the process exit code.
std::uint32_t BootstrapMain(Platform& platform, ModuleHandle instance, const char16_t* commandTail);
