// The rule a decoded install-tag text must keep before it reaches a child's command line, in the child's code page
// too: one pure function over UTF-16 units, for the stub (over what its platform decoded) and every stamper.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tagrule/ChildLineBounds.h"

// Why a text is refused. The tag lies outside the signature: whoever can change the downloaded file can change it,
// so it may carry values but never a switch of its own. The values are also the faults of the stamping library's C
// face (stamping/Stamping.h): append, never renumber.
enum class TagTextFault : std::uint8_t {
    kNone = 0,
    kQuote = 1,             // '"': would end or open a quoted part of a child's command line
    kControlCharacter = 2,  // below U+0020, or U+007F (tab, CR and LF among them)
    kSwitch = 3,            // a word (at the start or after a space) beginning with '-' or '/'
    kTrailingBackslash = 4, // the last character is '\', which would take the space after it in a command line
    kNotInCodePage = 5,     // above U+007E and not held exactly by the code page (or half a surrogate pair)
    kTooLong = 6,           // more decoded units than the limit given
    kNotUtf8 = 7,           // a stamper's text that is not UTF-8
    kUnknownCodePage = 8,   // a stamper's code page that is no system's ANSI code page
    kNoRoom = 9,            // a stamper's output buffer too small for the bytes to stamp
    kBadEscape = 10,        // a URL's '%' not followed by two hexadecimal digits
};
constexpr unsigned kTagTextFaultCount = 11;

// The first fault of a text and where it lies: `position` counts characters (a surrogate pair is one) from 0;
// `character` is the refused code point (for kTrailingBackslash the backslash, for kTooLong the first unit past the
// limit, for kNone 0).
struct TagTextVerdict {
    TagTextFault fault = TagTextFault::kNone;
    std::size_t position = 0;
    char32_t character = 0;
};

// The marker that starts escaped extra arguments (compared with case): the text after it is URL-unescaped.
constexpr char16_t kEscapeMarker[] = u"{ESC}";
constexpr std::size_t kEscapeMarkerLength = LiteralLength(kEscapeMarker);

// No length limit: the stub's own lines check their capacity as they are composed.
constexpr std::size_t kNoTagTextLimit = static_cast<std::size_t>(-1);

// Answers, for one code page, whether it holds a character exactly (it converts to the code page's bytes and back
// unchanged, with no best fit and no default character): `units` is one UTF-16 unit above U+007E, or a surrogate
// pair. Called as holds(units, count).
template <typename HoldsExactly>
TagTextVerdict CheckTagText(const char16_t* text, std::size_t length, HoldsExactly&& holds,
                            std::size_t limit = kNoTagTextLimit);

namespace tagrule {
inline bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// The fault of the unit at `index` that needs no code page, or kNone.
TagTextFault AsciiFault(const char16_t* text, std::size_t length, std::size_t index);
} // namespace tagrule

// The rule for `length` units of decoded `text`, checked from the start: no unit at or past `limit`, no quote, no
// control character, no word beginning with '-' or '/', no trailing backslash, and every character above U+007E
// held exactly by the code page (asked once per character; a surrogate pair as one character, half of one refused
// without asking).
template <typename HoldsExactly>
TagTextVerdict CheckTagText(const char16_t* text, std::size_t length, HoldsExactly&& holds, std::size_t limit) {
    std::size_t position = 0;
    for (std::size_t i = 0; i < length; ++i, ++position) {
        const char16_t unit = text[i];
        if (i >= limit) {
            return TagTextVerdict{TagTextFault::kTooLong, position, unit};
        }
        TagTextFault fault = tagrule::AsciiFault(text, length, i);
        char32_t character = unit;
        if (fault == TagTextFault::kNone && unit > 0x7E) {
            std::size_t count = 1;
            if (tagrule::IsHighSurrogate(unit) && i + 1 < length && tagrule::IsLowSurrogate(text[i + 1])) {
                count = 2;
                character = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            }
            const bool half = count == 1 && (tagrule::IsHighSurrogate(unit) || tagrule::IsLowSurrogate(unit));
            if (half || !holds(text + i, count)) {
                fault = TagTextFault::kNotInCodePage;
            }
            i += count - 1;
        }
        if (fault != TagTextFault::kNone) {
            return TagTextVerdict{fault, position, character};
        }
    }
    return TagTextVerdict{};
}
