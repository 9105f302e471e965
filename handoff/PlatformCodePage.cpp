// The platform's answer to whether a code page holds a character exactly.
#include "handoff/PlatformCodePage.h"

bool PlatformCodePage::HoldsExactly(const char16_t* units, std::size_t count) {
    char bytes[kCharacterBytes] = {};
    return ExactBytes(units, count, bytes) > 0;
}

int PlatformCodePage::ExactBytes(const char16_t* units, std::size_t count, char (&bytes)[kCharacterBytes]) {
    if (count == 0 || count > 2) {
        return 0;
    }
    bool usedDefault = false;
    const int byteCount =
        platform_.WideCharToMultiByte(codePage_, win32::kWcNoBestFitChars, units, static_cast<int>(count), bytes,
                                      kCharacterBytes, nullptr, &usedDefault);
    // A reported use of the default character means the character was replaced; with best fit
    // disabled, a near look-alike is never silently counted as held.
    if (byteCount <= 0 || usedDefault) {
        return 0;
    }
    char16_t back[4] = {};
    // Decoding the bytes back and comparing unit by unit also refuses bytes that decode to a
    // different character, so only an unchanged round trip counts as exact.
    const int unitCount = platform_.MultiByteToWideChar(codePage_, 0, bytes, byteCount, back, 4);
    if (unitCount != static_cast<int>(count)) {
        return 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (back[i] != units[i]) {
            return 0;
        }
    }
    return byteCount;
}
