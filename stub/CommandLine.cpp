// The stub's command line: splitting the command tail into tokens and reading the four switches.
#include "stub/CommandLine.h"

// Tokens are raw slices of the tail, so quotes and backslashes stay in the token text. For
// example, a "b c" d yields a, "b c" and d, with the quotes kept. A null tail gives no tokens.
std::vector<std::u16string> SplitCommandLine(const char16_t* commandTail) {
    std::vector<std::u16string> tokens;
    if (commandTail == nullptr) {
        return tokens;
    }
    const char16_t* start = commandTail;
    const char16_t* position = commandTail;
    bool inQuotes = false;
    for (;;) {
        char16_t unit = *position;
        // The escaped unit is skipped over, so an escaped space or quote neither splits a token
        // nor toggles quoting. A backslash as the last unit falls through with unit 0 and ends the
        // final token.
        if (unit == u'\\') {
            ++position;
            unit = *position;
            if (unit != 0) {
                ++position; // the escaped unit is taken as it is
                continue;
            }
        } else if (unit == u'"') {
            inQuotes = !inQuotes;
            ++position;
            continue;
        }
        if ((unit == u' ' && !inQuotes) || unit == 0) {
            // This test drops the empty tokens that runs of spaces or a leading space would
            // otherwise produce.
            if (position > start) {
                tokens.emplace_back(start, position);
            }
            start = position + 1;
        }
        if (unit == 0) {
            return tokens;
        }
        ++position;
    }
}

namespace {
char16_t Fold(Platform& platform, char16_t unit) {
    // ASCII letters are folded here; only units at or above 0x80 go to CharLowerW.
    if (unit < 0x80) {
        return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
    }
    return platform.CharLowerW(unit);
}
} // namespace

// Returns true once the prefix is used up, so an empty prefix always matches. If the text ends
// first, it matches only if the prefix ended at the same point.
bool StartsWith(Platform& platform, const char16_t* text, const char16_t* prefix, bool ignoreCase) {
    for (;; ++text, ++prefix) {
        if (*text == 0) {
            return *prefix == 0;
        }
        if (*prefix == 0) {
            return true;
        }
        const char16_t a = ignoreCase ? Fold(platform, *text) : *text;
        const char16_t b = ignoreCase ? Fold(platform, *prefix) : *prefix;
        if (a != b) {
            return false;
        }
    }
}

// The three switches must match exactly and in case, while "-tag=" matches in any case. A later
// "-tag=" replaces an earlier one. The first unknown token stops parsing with
// kErrorInvalidParameter, and since tokens keep their quotes, a quoted "-hidden" counts as
// unknown.
ResultCode ParseOptions(Platform& platform, const std::vector<std::u16string>& tokens, RunOptions& options) {
    static constexpr char16_t kTagPrefix[] = u"-tag=";
    for (const std::u16string& token : tokens) {
        if (token == u"-hidden") {
            options.hidden = true;
        } else if (token == u"-minimum_ui") {
            options.minimumUi = true;
        } else if (token == u"-au") {
            options.au = true;
        } else if (StartsWith(platform, token.c_str(), kTagPrefix, true)) {
            // The offset is the array size, 6, minus the terminator, which skips the 5 units of
            // "-tag=". For example, "-TAG=x" yields "x".
            options.extraArguments = token.substr(sizeof(kTagPrefix) / sizeof(char16_t) - 1);
        } else {
            return kErrorInvalidParameter;
        }
    }
    return kSuccess;
}
