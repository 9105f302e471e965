// The rule a decoded install-tag text must keep before it reaches a child's command line, in the child's code page too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"
#include "platform/Text.h"

// Why extra arguments taken from the install tag are refused. The tag lies outside the signature: whoever can
// change the downloaded file can change it, so it may carry values but never a switch of its own. The values are
// also the faults of the C face (handoff/TagTextCheck.h): append, never renumber.
enum class TagTextFault : std::uint8_t {
    kNone = 0,
    kQuote = 1,             // '"': would end or open a quoted part of a child's command line
    kControlCharacter = 2,  // below U+0020, or U+007F (tab, CR and LF among them)
    kSwitch = 3,            // a word (at the start or after a space) beginning with '-' or '/'
    kTrailingBackslash = 4, // the last character is '\', which would take the space after it in a command line
    kNotInCodePage = 5,     // above U+007E and not held exactly by the code page (or half a surrogate pair)
    kTooLong = 6,           // more decoded characters than kTagTextLimit
    kNotUtf8 = 7,           // a stamper's text that is not UTF-8
    kUnknownCodePage = 8,   // a stamper's code page this machine cannot convert to
    kNoRoom = 9,            // a stamper's output buffer too small for the bytes to stamp
};

// Answers, for one code page, whether it holds a character exactly: it converts to the code page's bytes and back
// unchanged, with no best fit and no default character. `units` is one UTF-16 unit, or a surrogate pair.
class CodePageCharacters {
  public:
    virtual ~CodePageCharacters() = default;
    virtual bool HoldsExactly(const char16_t* units, std::size_t count) = 0;
};

// The platform's answer for code page `codePage` (CP_ACP in the stub): WideCharToMultiByte with
// WC_NO_BEST_FIT_CHARS and no default character given, which must report none used, then MultiByteToWideChar of
// the bytes, which must give the character back.
class PlatformCodePage : public CodePageCharacters {
  public:
    PlatformCodePage(Platform& platform, std::uint32_t codePage) : platform_(platform), codePage_(codePage) {}
    bool HoldsExactly(const char16_t* units, std::size_t count) override;

  private:
    Platform& platform_;
    std::uint32_t codePage_;
};

// The first fault of a text and where it lies: `position` counts characters (a surrogate pair is one) from 0;
// `character` is the refused code point (for kTrailingBackslash the backslash, for kNone 0).
struct TagTextVerdict {
    TagTextFault fault = TagTextFault::kNone;
    std::size_t position = 0;
    char32_t character = 0;
};

// The rule for `length` units of decoded `text`, checked from the start: no quote, no control character, no word
// beginning with '-' or '/', no trailing backslash, and every character above U+007E held exactly by `codePage`
// (asked once per character; a surrogate pair as one character, half of one refused without asking).
TagTextVerdict CheckTagText(const char16_t* text, std::size_t length, CodePageCharacters& codePage);

// The longest decoded text a stamper lets through, so that every child line the stub composes from it fits its
// buffer whatever the work directory: the trampoline line is the longest,
// `-trampoline -t "<work directory>" -extra <text> -minimum_ui`, with a work directory of up to 259 characters and
// the line's expansion at most kCommandLineCapacity - 2 characters (stub/ChildCommandLines.cpp checks this).
constexpr std::size_t kTrampolineFixedLength = 16 + 9 + 12; // `-trampoline -t "`, `" -extra `, ` -minimum_ui`
constexpr std::size_t kTagTextLimit = (kCommandLineCapacity - 2) - kTrampolineFixedLength - (kPathCapacity - 2);

// One short English phrase for a fault, for tool messages.
const char* DescribeTagTextFault(TagTextFault fault);
