// What the stub fixes of the suite's setup and updater programs: names, exit codes and time limits.
#pragma once

#include <cstdint>

#include "payload/SuiteNames.h" // the version folder and the two programs

// Setup exit codes that end the run quietly with 0 (the second is the HRESULT form of ERROR_CANCELLED).
constexpr std::uint32_t kSetupQuietExit = 0x80420061u;
constexpr std::uint32_t kSetupCancelledExit = 0x800704c7u;
// Reported to the updater after the start of the setup was cancelled.
constexpr std::uint32_t kReportCancelledCode = 0x8042001cu;
// The initial value of the child's exit code before any child ran.
constexpr std::uint32_t kChildExitCodeInitial = 0x80004005u;

// Time limits in milliseconds.
constexpr std::uint32_t kSetupLimit = 2400000;            // 40 minutes
constexpr std::uint32_t kSetupLimitAu = 1200000;          // 20 minutes with "-au"
constexpr std::uint32_t kTrampolineLimit = 60000;         // 1 minute
constexpr std::uint32_t kTrampolineLimitHidden = 3600000; // 60 minutes with "-hidden"
constexpr std::uint32_t kReportLimit = 0xFFFFFFFFu;       // INFINITE
