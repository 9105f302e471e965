// The install tag's rule: the refused ASCII characters and the trailing backslash.
#include "tagrule/TagRule.h"

TagTextFault tagrule::AsciiFault(const char16_t* text, std::size_t length, std::size_t index) {
    const char16_t unit = text[index];
    if (unit == u'"') {
        return TagTextFault::kQuote;
    }
    if (unit < 0x20 || unit == 0x7F) {
        return TagTextFault::kControlCharacter;
    }
    if ((unit == u'-' || unit == u'/') && (index == 0 || text[index - 1] == u' ')) {
        return TagTextFault::kSwitch;
    }
    if (unit == u'\\' && index + 1 == length) {
        return TagTextFault::kTrailingBackslash;
    }
    return TagTextFault::kNone;
}
