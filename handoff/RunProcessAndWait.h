// Starting a child program through the shell and waiting for it within a time limit.
#pragma once

#include <cstdint>

#include "platform/Platform.h"
#include "platform/ResultCode.h"

// Starts `program` with the verb "open" (no shell error dialog), `commandLine` as its parameters and
// `workingDirectory`, and waits up to `limitMilliseconds` (0xFFFFFFFF: no limit), not alertable.
// Returns 0 when the child ended within the limit (its exit code then stored in `exitCode` if given),
// 1460 when the wait did not end with the child's exit (the destination unchanged), the start's last
// error when it failed (1223 when the user cancelled it), or GetExitCodeProcess's last error.
// The process handle is closed on every path.
ResultCode RunProcessAndWait(Platform& platform, const char16_t* program, const char16_t* commandLine,
                             const char16_t* workingDirectory, std::uint32_t limitMilliseconds,
                             std::uint32_t* exitCode);
