// The setup and updater paths inside the work directory and the three child command lines.
#pragma once

#include "platform/Platform.h"
#include "platform/ResultCode.h"
#include "stub/CommandLine.h"
#include "platform/ExpandTemplate.h"

// Composes the setup path and then the updater path; 161 at the first that does not compose.
ResultCode ComposeChildPaths(Platform& platform, const char16_t* workDirectory, char16_t (&setupPath)[kPathCapacity],
                             char16_t (&updaterPath)[kPathCapacity]);

// The setup line: the silent form with "-au", else "-install" with the hidden switch and the extra
// arguments; 13 when it does not compose.
ResultCode ComposeSetupLine(Platform& platform, const RunOptions& options,
                            char16_t (&commandLine)[kCommandLineCapacity]);

// The trampoline line: the work directory in quotes after "-t", the extra arguments and the interface
// switch; 13 when it does not compose.
ResultCode ComposeTrampolineLine(Platform& platform, const char16_t* workDirectory, const RunOptions& options,
                                 char16_t (&commandLine)[kCommandLineCapacity]);

// The report line after a cancelled setup start: "-call", the extra arguments, "-error" and the code;
// 13 when it does not compose.
ResultCode ComposeReportLine(Platform& platform, const std::u16string& extraArguments,
                             char16_t (&commandLine)[kCommandLineCapacity]);
