// sources: stub/CommandLine.cpp tests/sim/SimPlatform.cpp stamping/EscapedText.cpp
// Fuzzes SplitCommandLine, ParseOptions and StartsWith over the simulated platform against a small model.
// Input: a byte of 0x01 to 0x7F is that ASCII unit; a byte of 0x80 or above takes the next two bytes as one
// UTF-16 unit (little-endian); a zero byte ends the command tail, and the bytes after it give a prefix for
// StartsWith in the same encoding (its first byte choosing the case folding).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "stub/CommandLine.h"
#include "tests/sim/SimPlatform.h"

namespace {

// Decodes units up to a zero unit or the end of the input; `position` ends after the zero byte, if any.
std::u16string Decode(const std::uint8_t* data, std::size_t size, std::size_t& position) {
    std::u16string text;
    while (position < size) {
        const std::uint8_t byte = data[position++];
        if (byte == 0) {
            break;
        }
        if (byte < 0x80) {
            text += static_cast<char16_t>(byte);
            continue;
        }
        if (size - position < 2) {
            position = size;
            break;
        }
        const char16_t unit = static_cast<char16_t>(data[position] | (data[position + 1] << 8));
        position += 2;
        if (unit == 0) {
            break;
        }
        text += unit;
    }
    return text;
}

// The splitting rules, step by step over indices: a backslash takes the next unit (unless it is the end),
// a quote flips the state, a space outside quotes or the end closes a token, and empty tokens are dropped.
std::vector<std::u16string> ModelSplit(const std::u16string& tail) {
    std::vector<std::u16string> tokens;
    std::size_t start = 0;
    bool quoted = false;
    std::size_t i = 0;
    for (;;) {
        const bool atEnd = i >= tail.size();
        if (!atEnd && tail[i] == u'\\' && i + 1 < tail.size()) {
            i += 2;
            continue;
        }
        if (!atEnd && tail[i] == u'\\') {
            ++i; // a backslash at the very end: the end comes next and closes the token with it
            continue;
        }
        if (!atEnd && tail[i] == u'"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (atEnd || (tail[i] == u' ' && !quoted)) {
            if (i > start) {
                tokens.push_back(tail.substr(start, i - start));
            }
            start = i + 1;
        }
        if (atEnd) {
            return tokens;
        }
        ++i;
    }
}

char16_t AsciiLower(char16_t unit) { return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 32) : unit; }

// Folding as the stub defines it: ASCII directly, everything else through the platform's mapping.
char16_t ModelFold(SimPlatform& platform, char16_t unit) {
    return unit < 0x80 ? AsciiLower(unit) : platform.CharLowerW(unit);
}

bool ModelStartsWith(SimPlatform& platform, const std::u16string& text, const std::u16string& prefix, bool ignoreCase) {
    if (prefix.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char16_t a = ignoreCase ? ModelFold(platform, text[i]) : text[i];
        const char16_t b = ignoreCase ? ModelFold(platform, prefix[i]) : prefix[i];
        if (a != b) {
            return false;
        }
    }
    return true;
}

// "-tag=" in any letter case: its units are ASCII, and no unit above 0x7F folds onto them.
bool IsTagToken(const std::u16string& token) {
    static const std::u16string prefix = u"-tag=";
    if (token.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiLower(token[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t position = 0;
    const std::u16string tail = Decode(data, size, position);
    const bool ignoreCase = position < size && (data[position] & 1) != 0;
    if (position < size) {
        ++position;
    }
    const std::u16string prefix = Decode(data, size, position);

    // An exactly sized, terminated copy: the sanitizer sees any read past the terminator.
    std::vector<char16_t> terminated(tail.begin(), tail.end());
    terminated.push_back(0);
    const std::vector<std::u16string> tokens = SplitCommandLine(terminated.data());
    Check(tokens == ModelSplit(tail));

    // The tokens are the tail's text in order, with nothing but spaces around and between them.
    std::size_t at = 0;
    for (const std::u16string& token : tokens) {
        Check(!token.empty());
        const std::size_t gapEnd = tail.find(token, at);
        Check(gapEnd != std::u16string::npos);
        Check(tail.find_first_not_of(u' ', at) == gapEnd);
        at = gapEnd + token.size();
    }
    Check(tail.find_first_not_of(u' ', at) == std::u16string::npos);

    SimPlatform platform;
    RunOptions options;
    const ResultCode parsed = ParseOptions(platform, tokens, options);
    RunOptions expected;
    std::uint32_t expectedResult = 0;
    for (const std::u16string& token : tokens) {
        if (token == u"-hidden") {
            expected.hidden = true;
        } else if (token == u"-minimum_ui") {
            expected.minimumUi = true;
        } else if (token == u"-au") {
            expected.au = true;
        } else if (IsTagToken(token)) {
            expected.extraArguments = token.substr(5);
        } else {
            expectedResult = 87;
            break;
        }
    }
    Check(Value(parsed) == expectedResult);
    Check(options.hidden == expected.hidden && options.minimumUi == expected.minimumUi && options.au == expected.au &&
          options.extraArguments == expected.extraArguments);

    std::vector<char16_t> terminatedPrefix(prefix.begin(), prefix.end());
    terminatedPrefix.push_back(0);
    Check(StartsWith(platform, terminated.data(), terminatedPrefix.data(), ignoreCase) ==
          ModelStartsWith(platform, tail, prefix, ignoreCase));
    // The escape-marker test is case-sensitive.
    Check(StartsWith(platform, terminated.data(), u"{ESC}", false) == (tail.compare(0, 5, u"{ESC}") == 0));
    return 0;
}
