// The install tag's check for stampers: UTF-8 in, the stub's decoding and rule, the bytes to stamp out. Nothing is
// allocated: the decoded text is checked in a buffer of the longest text the rule lets through.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stamping/EscapedText.h"
#include "stamping/Stamping.h"
#include "tagrule/TagRule.h"

namespace {

ZelvorTagVerdict Verdict(ZelvorStatus status, std::size_t position, std::uint32_t character) {
    ZelvorTagVerdict verdict;
    verdict.status = status;
    verdict.position = position;
    verdict.character = character;
    return verdict;
}

ZelvorStatus StatusOf(TagTextFault fault) {
    return fault == TagTextFault::kNone ? ZELVOR_OK : ZELVOR_TAG_FAULTS + static_cast<int>(fault);
}

// One character of strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) at `text[at]`: its code
// point and byte count, or a count of 0 when the bytes there are no such character.
struct Utf8Character {
    std::uint32_t codePoint;
    std::size_t length;
};

Utf8Character DecodeUtf8At(const unsigned char* text, std::size_t size, std::size_t at) {
    const unsigned char lead = text[at];
    std::uint32_t codePoint = lead;
    std::size_t extra = 0;
    std::uint32_t least = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
        codePoint = lead & 0x07;
        extra = 3;
        least = 0x10000;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        codePoint = lead & 0x0F;
        extra = 2;
        least = 0x800;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        codePoint = lead & 0x1F;
        extra = 1;
        least = 0x80;
    } else if (lead >= 0x80) {
        return Utf8Character{0, 0};
    }
    if (extra > size - at - 1) {
        return Utf8Character{0, 0};
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((text[at + k] & 0xC0) != 0x80) {
            return Utf8Character{0, 0};
        }
        codePoint = (codePoint << 6) | (text[at + k] & 0x3F);
    }
    if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return Utf8Character{0, 0};
    }
    return Utf8Character{codePoint, extra + 1};
}

// The code page's answer to the rule: one unit it holds exactly; never a surrogate pair.
struct TableCodePage {
    unsigned codePage;
    bool operator()(const char16_t* units, std::size_t count) const {
        std::uint8_t bytes[2];
        return codePage != 0 && count == 1 && zelvor_code_page_encode(codePage, units[0], bytes) != 0;
    }
};

// Room for the rule's longest text and one character more, which makes a longer text too long.
constexpr std::size_t kDecodedCapacity = kTagTextLimit + 2;

} // namespace

extern "C" ZelvorTagVerdict zelvor_check_tag_text(const char* text, size_t textLength, unsigned codePage, char* out,
                                                  size_t outCapacity, size_t* outLength) {
    if (outLength != nullptr) {
        *outLength = 0;
    }
    if (codePage != 0 && !zelvor_code_page_known(codePage)) {
        return Verdict(ZELVOR_TAG_UNKNOWN_CODE_PAGE, 0, codePage);
    }
    if (text == nullptr && textLength > 0) {
        return Verdict(ZELVOR_TAG_NOT_UTF8, 0, 0);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // The text as UTF-16 units after decoding, as the stub holds it; a character that does not fit ends it.
    char16_t decoded[kDecodedCapacity];
    std::size_t count = 0;
    const bool escaped = HasEscapeMarker(bytes, textLength);
    std::size_t character = escaped ? kEscapeMarkerLength : 0; // characters of the text as given
    for (std::size_t at = character; at < textLength && count + 2 <= kDecodedCapacity; ++character) {
        const UnescapedUnit unescaped = escaped ? UnescapeAt(bytes, textLength, at) : UnescapedUnit{0, 0};
        if (unescaped.length != 0) {
            decoded[count++] = unescaped.unit;
            at += unescaped.length;
            continue;
        }
        const Utf8Character next = DecodeUtf8At(bytes, textLength, at);
        if (next.length == 0) {
            return Verdict(ZELVOR_TAG_NOT_UTF8, character, bytes[at]);
        }
        if (next.codePoint >= 0x10000) {
            decoded[count++] = static_cast<char16_t>(0xD800 + ((next.codePoint - 0x10000) >> 10));
            decoded[count++] = static_cast<char16_t>(0xDC00 + ((next.codePoint - 0x10000) & 0x3FF));
        } else {
            decoded[count++] = static_cast<char16_t>(next.codePoint);
        }
        at += next.length;
    }
    const TagTextVerdict verdict = CheckTagText(decoded, count, TableCodePage{codePage}, kTagTextLimit);
    if (verdict.fault != TagTextFault::kNone) {
        return Verdict(StatusOf(verdict.fault), verdict.position, verdict.character);
    }
    // The bytes to stamp: the text as given, each character above U+007E in the code page's bytes (every one of them
    // is a character of the decoded text, which the code page holds).
    if (outLength == nullptr || (out == nullptr && textLength > 0)) {
        return Verdict(ZELVOR_TAG_NO_ROOM, 0, 0);
    }
    std::size_t written = 0;
    for (std::size_t at = 0; at < textLength;) {
        const Utf8Character next = DecodeUtf8At(bytes, textLength, at);
        std::uint8_t encoded[2] = {static_cast<std::uint8_t>(next.codePoint), 0};
        std::size_t length = 1;
        if (next.length == 0 || next.codePoint > 0xFFFF) {
            return Verdict(ZELVOR_TAG_NOT_IN_CODE_PAGE, 0, next.codePoint);
        }
        if (next.codePoint > 0x7E) {
            length = zelvor_code_page_encode(codePage, static_cast<std::uint16_t>(next.codePoint), encoded);
            if (length == 0) {
                return Verdict(ZELVOR_TAG_NOT_IN_CODE_PAGE, 0, next.codePoint);
            }
        }
        if (length > outCapacity - written) {
            return Verdict(ZELVOR_TAG_NO_ROOM, 0, 0);
        }
        std::memcpy(out + written, encoded, length);
        written += length;
        at += next.length;
    }
    *outLength = written;
    return Verdict(ZELVOR_OK, 0, 0);
}
