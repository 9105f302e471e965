// The platform's answer to the install tag's rule (tagrule/TagRule.h): whether a code page holds a character exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"

// For code page `codePage` (CP_ACP in the stub): WideCharToMultiByte with WC_NO_BEST_FIT_CHARS and no default
// character given, which must report none used, then MultiByteToWideChar of the bytes, which must give the character
// back. `units` is one UTF-16 unit, or a surrogate pair. Called by CheckTagText as holds(units, count).
class PlatformCodePage {
  public:
    PlatformCodePage(Platform& platform, std::uint32_t codePage) : platform_(platform), codePage_(codePage) {}
    // Room for one character in any code page the stub meets (double-byte ones take two bytes).
    static constexpr int kCharacterBytes = 8;

    bool HoldsExactly(const char16_t* units, std::size_t count);
    // The character's bytes in the code page, written to `bytes`, and their count when it holds it exactly; else 0.
    int ExactBytes(const char16_t* units, std::size_t count, char (&bytes)[kCharacterBytes]);
    bool operator()(const char16_t* units, std::size_t count) { return HoldsExactly(units, count); }

  private:
    Platform& platform_;
    std::uint32_t codePage_;
};
