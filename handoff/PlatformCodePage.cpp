// The platform's answer to whether a code page holds a character exactly.
#include "handoff/PlatformCodePage.h"

namespace {

// Room for one character in any code page the stub meets (double-byte ones take two bytes).
constexpr int kCharacterBytes = 8;

} // namespace

bool PlatformCodePage::HoldsExactly(const char16_t* units, std::size_t count) {
    if (count == 0 || count > 2) {
        return false;
    }
    char bytes[kCharacterBytes] = {};
    bool usedDefault = false;
    const int byteCount =
        platform_.WideCharToMultiByte(codePage_, win32::kWcNoBestFitChars, units, static_cast<int>(count), bytes,
                                      kCharacterBytes, nullptr, &usedDefault);
    if (byteCount <= 0 || usedDefault) {
        return false;
    }
    char16_t back[4] = {};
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
