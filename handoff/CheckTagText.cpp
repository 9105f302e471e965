// The install tag's rule: the refused ASCII characters, the trailing backslash, and the code page's exact characters.
#include "handoff/CheckTagText.h"

namespace {

// UTF-16 surrogate ranges: a high unit D800–DBFF followed by a low unit DC00–DFFF encodes one code
// point above U+FFFF.
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Room for one character in any code page the stub meets (double-byte ones take two bytes).
constexpr int kCharacterBytes = 8;

} // namespace

bool PlatformCodePage::HoldsExactly(const char16_t* units, std::size_t count) {
    // Only a single unit or a surrogate pair is one character, so any other count is refused
    // before the platform is called.
    if (count == 0 || count > 2) {
        return false;
    }
    char bytes[kCharacterBytes] = {};
    bool usedDefault = false;
    // Best fit is forbidden and no default character is passed, so usedDefault reports a character
    // the code page lacks; a byte count of zero or less means the conversion itself failed.
    const int byteCount =
        platform_.WideCharToMultiByte(codePage_, win32::kWcNoBestFitChars, units, static_cast<int>(count), bytes,
                                      kCharacterBytes, nullptr, &usedDefault);
    if (byteCount <= 0 || usedDefault) {
        return false;
    }
    char16_t back[4] = {};
    // The round trip must give the same number of units and the same units, or the bytes stand for
    // another character.
    const int unitCount = platform_.MultiByteToWideChar(codePage_, 0, bytes, byteCount, back, 4);
    if (unitCount != static_cast<int>(count)) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (back[i] != units[i]) {
            return false;
        }
    }
    return true;
}

TagTextVerdict CheckTagText(const char16_t* text, std::size_t length, CodePageCharacters& codePage) {
    std::size_t position = 0;
    // The index i skips the second unit of a pair while position still advances once per loop, so
    // position counts characters rather than units.
    for (std::size_t i = 0; i < length; ++i, ++position) {
        const char16_t unit = text[i];
        TagTextFault fault = TagTextFault::kNone;
        char32_t character = unit;
        if (unit == u'"') {
            fault = TagTextFault::kQuote;
        } else if (unit < 0x20 || unit == 0x7F) {
            fault = TagTextFault::kControlCharacter;
        } else if ((unit == u'-' || unit == u'/') && (i == 0 || text[i - 1] == u' ')) {
            fault = TagTextFault::kSwitch;
        } else if (unit == u'\\' && i + 1 == length) {
            fault = TagTextFault::kTrailingBackslash;
        } else if (unit > 0x7E) {
            std::size_t count = 1;
            if (IsHighSurrogate(unit) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
                count = 2;
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                character = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            }
            // A lone surrogate, meaning a high unit with no low unit after it or a low unit on its
            // own, is refused without asking the code page.
            const bool half = count == 1 && (IsHighSurrogate(unit) || IsLowSurrogate(unit));
            if (half || !codePage.HoldsExactly(text + i, count)) {
                fault = TagTextFault::kNotInCodePage;
            }
            // Steps over the low unit of a pair, so the next loop starts after it.
            i += count - 1;
        }
        // The scan stops at the first fault, and a text with no fault returns the default verdict.
        if (fault != TagTextFault::kNone) {
            return TagTextVerdict{fault, position, character};
        }
    }
    return TagTextVerdict{};
}

const char* DescribeTagTextFault(TagTextFault fault) {
    switch (fault) {
    case TagTextFault::kNone:
        return "acceptable";
    case TagTextFault::kQuote:
        return "a double quote, which would break the quoting of the setup's command line";
    case TagTextFault::kControlCharacter:
        return "a control character (below 0x20, or 0x7F)";
    case TagTextFault::kSwitch:
        return "a word beginning with '-' or '/', which the setup would take as a switch";
    case TagTextFault::kTrailingBackslash:
        return "a backslash at the end, which would take the space after it in a child's command line";
    case TagTextFault::kNotInCodePage:
        return "a character the ANSI code page does not hold exactly, which a child reading its command line in that "
               "code page would get as a best fit";
    case TagTextFault::kTooLong:
        return "more characters than the children's command lines have room for";
    case TagTextFault::kNotUtf8:
        return "bytes that are not UTF-8";
    case TagTextFault::kUnknownCodePage:
        return "a code page this machine cannot convert to";
    case TagTextFault::kNoRoom:
        return "more bytes than the output buffer holds";
    }
    // Reached only for a value that matches no enumerator, such as a number cast to TagTextFault.
    return "an unknown fault";
}
