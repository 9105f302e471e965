// The stub's command line: splitting the command tail into tokens and reading the four switches.
#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/ResultCode.h"

struct RunOptions {
    bool hidden = false;
    bool minimumUi = false;
    bool au = false;
    std::u16string extraArguments;
};

// Splits a terminated command tail at spaces outside double quotes. A backslash takes the next unit
// uninterpreted; quotes and backslashes stay in the tokens; empty tokens are dropped.
std::vector<std::u16string> SplitCommandLine(const char16_t* commandTail);

// Reads the tokens into `options`: 0 when all were recognised, else 87 at the first unrecognised token
// (the tokens before it stay applied).
ResultCode ParseOptions(Platform& platform, const std::vector<std::u16string>& tokens, RunOptions& options);

// True when `text` begins with `prefix`; with `ignoreCase`, ASCII letters fold directly and units of 0x80
// and above through the platform's single-character lowering.
bool StartsWith(Platform& platform, const char16_t* text, const char16_t* prefix, bool ignoreCase);
