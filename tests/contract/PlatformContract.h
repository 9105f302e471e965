// The platform a contract test runs over: the simulated one natively, the real one under Wine.
#pragma once

#include <string>

#include "platform/Platform.h"

// The platform, with an empty scratch directory (absolute, no trailing backslash), the path of a loadable image
// whose RCDATA resources are ids 1003, 1001, 1002 (in that order in its script) holding "three", "one", "two",
// and the running program's own module with its full path; the module's string table holds "one" as id 1 and
// "three" as id 3, nothing else.
struct ContractPlatform {
    Platform* platform;
    std::u16string scratch;
    std::u16string imageWithResources;
    std::u16string imageWithoutRcdata;    // a string table, no RCDATA
    std::u16string imageWithoutResources; // no resource section at all
    ModuleHandle self;
    std::u16string selfPath;
};

// Made once per test by the build that links the contract tests.
ContractPlatform MakeContractPlatform();
void DestroyContractPlatform(ContractPlatform& contract);
