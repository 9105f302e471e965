// Unescaping an install tag's text as the platform does.
#include "stamping/EscapedText.h"

std::size_t UrlUnescape(const char16_t* text, std::size_t size, char16_t* out) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const UnescapedUnit unescaped = UnescapeAt(text, size, i);
        out[written++] = unescaped.unit;
        if (unescaped.length != 0) {
            i += unescaped.length - 1;
        }
    }
    return written;
}
