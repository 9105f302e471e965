// Walks every UTF-16 unit from U+0080 to U+FFFF through the install tag's rule for each ANSI code page Wine ships,
// against the platform's real tables: no unit the rule accepts may take a best fit that is a quote, a hyphen, a
// slash, a backslash, a space, a tab or a control character. Prints what each code page accepts; exits 1 on any
// finding, 2 when a code page cannot be converted at all.
#include <cstdio>

#include "handoff/PlatformCodePage.h"
#include "platform/win32/Win32Platform.h"
#include "stamping/Stamping.h"
#include "tagrule/TagRule.h"

namespace {

bool IsDangerous(char16_t unit) {
    return unit < 0x20 || unit == 0x7F || unit == u'"' || unit == u'-' || unit == u'/' || unit == u'\\' || unit == u' ';
}

// What a program reading its command line in `codePage` gets for `unit`: the conversion with best fits allowed,
// read back. Empty when the conversion fails.
int BestFit(Platform& platform, unsigned codePage, char16_t unit, char16_t (&back)[8]) {
    char bytes[8] = {};
    const int byteCount = platform.WideCharToMultiByte(codePage, 0, &unit, 1, bytes, 8, nullptr, nullptr);
    if (byteCount <= 0) {
        return 0;
    }
    return platform.MultiByteToWideChar(codePage, 0, bytes, byteCount, back, 8);
}

} // namespace

int main() {
    Win32Platform platform;
    int findings = 0;
    bool unconvertible = false;
    for (const unsigned codePage : zelvor_code_pages) {
        PlatformCodePage page(platform, codePage);
        unsigned accepted = 0;
        unsigned refusedDangerous = 0;
        unsigned convertible = 0;
        for (unsigned value = 0x80; value <= 0xFFFF; ++value) {
            const char16_t unit = static_cast<char16_t>(value);
            const bool accepts = CheckTagText(&unit, 1, page).fault == TagTextFault::kNone;
            char16_t back[8] = {};
            const int count = BestFit(platform, codePage, unit, back);
            convertible += count > 0 ? 1 : 0;
            bool dangerous = false;
            for (int i = 0; i < count; ++i) {
                dangerous = dangerous || (back[i] != unit && IsDangerous(back[i]));
            }
            accepted += accepts ? 1 : 0;
            if (dangerous && accepts) {
                ++findings;
                std::printf("code page %u: U+%04X is accepted but best-fits to U+%04X\n", codePage, value,
                            static_cast<unsigned>(back[0]));
            } else if (dangerous) {
                ++refusedDangerous;
            }
        }
        std::printf("code page %u: %u units accepted; %u with a dangerous best fit refused\n", codePage, accepted,
                    refusedDangerous);
        if (convertible == 0 || accepted == 0) {
            std::printf("code page %u: nothing converts (is its table missing?)\n", codePage);
            unconvertible = true;
        }
    }
    std::fflush(stdout);
    if (findings != 0) {
        return 1;
    }
    return unconvertible ? 2 : 0;
}
