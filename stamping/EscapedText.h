// The one decoder of escaped install-tag text: after the "{ESC}" marker, '%' and two hexadecimal digits become the
// unit of that value and everything else is copied, as the platform's URL unescaping (UrlUnescapeW, flags 0) does.
// The stamping library decodes a tag's text with it, the simulated platform unescapes with it, and the contract
// tests hold the simulated platform to the real one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tagrule/TagRule.h"

namespace escaped {

// The value of a hexadecimal digit of either case, or -1.
inline int HexValue(std::uint32_t unit) {
    if (unit >= '0' && unit <= '9') {
        return static_cast<int>(unit - '0');
    }
    if (unit >= 'a' && unit <= 'f') {
        return static_cast<int>(unit - 'a' + 10);
    }
    if (unit >= 'A' && unit <= 'F') {
        return static_cast<int>(unit - 'A' + 10);
    }
    return -1;
}

} // namespace escaped

// What unescaping makes of the units at `text[at]`: a '%' and two hexadecimal digits give the unit of their value
// (`length` 3); anything else is itself (`length` 0: the caller takes it as it comes).
struct UnescapedUnit {
    char16_t unit;
    std::size_t length;
};

template <typename Unit> UnescapedUnit UnescapeAt(const Unit* text, std::size_t size, std::size_t at) {
    if (text[at] == '%' && size - at > 2) {
        const int high = escaped::HexValue(static_cast<std::uint32_t>(text[at + 1]));
        const int low = escaped::HexValue(static_cast<std::uint32_t>(text[at + 2]));
        if (high >= 0 && low >= 0) {
            return UnescapedUnit{static_cast<char16_t>(high * 16 + low), 3};
        }
    }
    return UnescapedUnit{static_cast<char16_t>(text[at]), 0};
}

// Unescapes all `size` units of `text` into `out` (room for `size` units; it may be `text` itself). Returns the
// count written.
std::size_t UrlUnescape(const char16_t* text, std::size_t size, char16_t* out);

// Whether `text` begins with the escape marker (compared with case).
template <typename Unit> bool HasEscapeMarker(const Unit* text, std::size_t size) {
    if (size < kEscapeMarkerLength) {
        return false;
    }
    for (std::size_t i = 0; i < kEscapeMarkerLength; ++i) {
        if (static_cast<std::uint32_t>(text[i]) != static_cast<std::uint32_t>(kEscapeMarker[i])) {
            return false;
        }
    }
    return true;
}
