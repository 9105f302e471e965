// Holds the stamping library's code-page tables to the platform's own conversion: for every unit from U+0080 to
// U+FFFF of every code page the library knows, whether it is held exactly and as which bytes, against
// PlatformCodePage and WideCharToMultiByte. Also checks the list of code pages and that others are refused. Prints
// each disagreement (the first kShownPerCodePage of a code page) and a line per code page; exits 1 on any.
#include <cstdint>
#include <cstdio>

#include "handoff/PlatformCodePage.h"
#include "platform/win32/Win32Platform.h"
#include "stamping/Stamping.h"

namespace {

constexpr unsigned kExpectedCodePages[] = {874,  932,  936,  949,  950,  1250, 1251,
                                           1252, 1253, 1254, 1255, 1256, 1257, 1258};
static_assert(sizeof(kExpectedCodePages) / sizeof(kExpectedCodePages[0]) == ZELVOR_CODE_PAGE_COUNT, "14 code pages");

// Code pages the library must refuse: none, the OEM and UTF ones, neighbours of its own, and the largest value.
constexpr unsigned kUnknownCodePages[] = {0,   1,    437,  850,  873,   875,   931,        933,
                                          951, 1200, 1249, 1259, 20127, 65001, 0xFFFFFFFFu};

constexpr unsigned kShownPerCodePage = 40;

// An answer for one unit: its bytes, none when not held.
struct Answer {
    std::size_t length = 0;
    std::uint8_t bytes[2] = {};
};

bool operator==(const Answer& a, const Answer& b) {
    return a.length == b.length && (a.length < 1 || a.bytes[0] == b.bytes[0]) &&
           (a.length < 2 || a.bytes[1] == b.bytes[1]);
}

// The platform's answer, as the stub asks it; a held unit of more than two bytes has length 3.
Answer PlatformAnswer(PlatformCodePage& page, char16_t unit) {
    Answer answer;
    char bytes[PlatformCodePage::kCharacterBytes] = {};
    const int count = page.ExactBytes(&unit, 1, bytes);
    answer.length = count > 2 ? 3 : static_cast<std::size_t>(count);
    answer.bytes[0] = static_cast<std::uint8_t>(bytes[0]);
    answer.bytes[1] = static_cast<std::uint8_t>(bytes[1]);
    return answer;
}

// The library's answer; bytes it does not report are left as they were, filled with a value no answer has.
Answer LibraryAnswer(unsigned codePage, char16_t unit) {
    Answer answer;
    std::uint8_t bytes[2] = {0xEE, 0xEE};
    answer.length = zelvor_code_page_encode(codePage, unit, bytes);
    answer.bytes[0] = bytes[0];
    answer.bytes[1] = bytes[1];
    return answer;
}

void Describe(const Answer& answer, char (&text)[32]) {
    if (answer.length == 0) {
        std::snprintf(text, sizeof text, "not held");
    } else if (answer.length == 1) {
        std::snprintf(text, sizeof text, "%02X", answer.bytes[0]);
    } else if (answer.length == 2) {
        std::snprintf(text, sizeof text, "%02X %02X", answer.bytes[0], answer.bytes[1]);
    } else {
        std::snprintf(text, sizeof text, "%zu bytes", answer.length);
    }
}

// Failures of the list itself: its values, their order, and that each is known.
unsigned CheckList() {
    unsigned failures = 0;
    for (std::size_t i = 0; i < ZELVOR_CODE_PAGE_COUNT; ++i) {
        if (zelvor_code_pages[i] != kExpectedCodePages[i]) {
            std::printf("zelvor_code_pages[%zu] is %u, not %u\n", i, zelvor_code_pages[i], kExpectedCodePages[i]);
            ++failures;
        }
        if (i > 0 && zelvor_code_pages[i - 1] >= zelvor_code_pages[i]) {
            std::printf("zelvor_code_pages is not ascending at [%zu]: %u after %u\n", i, zelvor_code_pages[i],
                        zelvor_code_pages[i - 1]);
            ++failures;
        }
        if (zelvor_code_page_known(zelvor_code_pages[i]) != 1) {
            std::printf("zelvor_code_page_known(%u) is not 1\n", zelvor_code_pages[i]);
            ++failures;
        }
    }
    return failures;
}

// Failures of the refusals: unknown code pages, and units below U+0080 of known ones.
unsigned CheckRefusals() {
    unsigned failures = 0;
    for (const unsigned codePage : kUnknownCodePages) {
        if (zelvor_code_page_known(codePage) != 0) {
            std::printf("zelvor_code_page_known(%u) is not 0\n", codePage);
            ++failures;
        }
        unsigned encoded = 0;
        for (unsigned value = 0; value <= 0xFFFF; ++value) {
            encoded += LibraryAnswer(codePage, static_cast<char16_t>(value)).length != 0 ? 1 : 0;
        }
        if (encoded != 0) {
            std::printf("unknown code page %u: %u units encoded\n", codePage, encoded);
            ++failures;
        }
    }
    for (const unsigned codePage : kExpectedCodePages) {
        for (unsigned value = 0; value < 0x80; ++value) {
            if (LibraryAnswer(codePage, static_cast<char16_t>(value)).length != 0) {
                std::printf("code page %u: U+%04X below U+0080 encoded\n", codePage, value);
                ++failures;
            }
        }
    }
    return failures;
}

// Disagreements between the library and the platform over every unit from U+0080 of `codePage`.
unsigned CheckCodePage(Platform& platform, unsigned codePage) {
    PlatformCodePage page(platform, codePage);
    unsigned disagreements = 0;
    unsigned held = 0;
    for (unsigned value = 0x80; value <= 0xFFFF; ++value) {
        const char16_t unit = static_cast<char16_t>(value);
        const Answer expected = PlatformAnswer(page, unit);
        const Answer actual = LibraryAnswer(codePage, unit);
        held += expected.length != 0 ? 1 : 0;
        if (expected == actual) {
            continue;
        }
        if (++disagreements <= kShownPerCodePage) {
            char platformText[32];
            char libraryText[32];
            Describe(expected, platformText);
            Describe(actual, libraryText);
            std::printf("code page %u: U+%04X: platform %s, library %s\n", codePage, value, platformText, libraryText);
        }
    }
    if (disagreements > kShownPerCodePage) {
        std::printf("code page %u: %u more disagreements not shown\n", codePage, disagreements - kShownPerCodePage);
    }
    std::printf("code page %u: %u units held by the platform; %u disagreements\n", codePage, held, disagreements);
    if (held == 0) {
        std::printf("code page %u: the platform holds nothing (is its table missing?)\n", codePage);
        ++disagreements;
    }
    return disagreements;
}

} // namespace

int main() {
    Win32Platform platform;
    unsigned failures = CheckList() + CheckRefusals();
    for (const unsigned codePage : kExpectedCodePages) {
        failures += CheckCodePage(platform, codePage);
    }
    std::printf("%s\n", failures == 0 ? "the tables agree with the platform" : "FAILED");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
