// A tag in a URL's query string: the one argument of its exact name, and its value decoded as a form sends it.
#include <cstddef>
#include <cstdint>
#include "stamping/EscapedText.h"
#include "stamping/Stamping.h"

namespace {

unsigned char LowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Whether the `length` bytes at `a` and `b` are equal, with (`ignoreCase` false) or without regard to ASCII case.
bool SameName(const char* a, const char* b, std::size_t length, bool ignoreCase) {
    for (std::size_t i = 0; i < length; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (ignoreCase ? LowerAscii(x) != LowerAscii(y) : x != y) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" ZelvorStatus zelvor_query_argument(const char* query, size_t queryLength, const char* name,
                                              size_t nameLength, const char** value, size_t* valueLength, int* found) {
    *found = 0;
    *value = nullptr;
    *valueLength = 0;
    std::size_t named = 0; // arguments whose name is `name` in any letter case
    for (std::size_t at = 0; at <= queryLength && query != nullptr;) {
        std::size_t end = at;
        while (end < queryLength && query[end] != '&') {
            ++end;
        }
        std::size_t equals = at;
        while (equals < end && query[equals] != '=') {
            ++equals;
        }
        if (equals - at == nameLength && SameName(query + at, name, nameLength, true)) {
            ++named;
            if (SameName(query + at, name, nameLength, false)) {
                *found = 1;
                *value = query + (equals < end ? equals + 1 : end);
                *valueLength = end - (equals < end ? equals + 1 : end);
            }
        }
        at = end + 1;
    }
    if (named > 1) {
        *found = 0;
        return ZELVOR_QUERY_REPEATED_TAG;
    }
    if (named == 1 && *found == 0) {
        return ZELVOR_QUERY_TAG_MISSPELLED;
    }
    return ZELVOR_OK;
}

extern "C" ZelvorStatus zelvor_form_decode(const char* text, size_t length, char* out, size_t* outLength,
                                           size_t* badOffset) {
    std::size_t written = 0;
    *outLength = 0;
    for (std::size_t at = 0; at < length; ++at) {
        const UnescapedUnit unescaped = UnescapeAt(reinterpret_cast<const unsigned char*>(text), length, at);
        if (unescaped.length != 0) {
            out[written++] = static_cast<char>(unescaped.unit);
            at += unescaped.length - 1;
        } else if (text[at] == '%') {
            *badOffset = at;
            return ZELVOR_TAG_BAD_ESCAPE;
        } else {
            out[written++] = text[at] == '+' ? ' ' : text[at];
        }
    }
    *outLength = written;
    return ZELVOR_OK;
}
