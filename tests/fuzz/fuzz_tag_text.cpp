// sources: stamping/TagText.cpp stamping/CodePages.cpp stamping/EscapedText.cpp stamping/StampingStatus.cpp tagrule/TagRule.cpp
// Fuzzes the stampers' tag check: any bytes in any of a few code pages; the output buffer is exactly as large as the
// check may need. An accepted text gives bytes that read back (in its code page) as the text it was given, printable
// ASCII without a code page; a refusal is a known fault, writes nothing and names a position inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "stamping/Stamping.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_tag_text: %s\n", what);
        std::abort();
    }
}

constexpr unsigned kCodePages[] = {0, 1252, 1253, 932, 936, 949, 950, 874, 1251, 1255, 1258};

// The bytes of `codePage` read back as UTF-8: each byte sequence as the unit the library's table gives those bytes
// for (the tables are held to the platform's own conversion by the Wine test), two bytes before one; false when a
// sequence is no held unit's. The tables are inverted once per code page.
bool ToUtf8(unsigned codePage, const std::string& bytes, std::string& utf8) {
    static std::map<unsigned, std::map<std::uint16_t, char16_t>> inverses;
    std::map<std::uint16_t, char16_t>& inverse = inverses[codePage];
    if (inverse.empty()) {
        for (unsigned unit = 0x80; unit <= 0xFFFF; ++unit) {
            std::uint8_t encoded[2];
            const std::size_t length = zelvor_code_page_encode(codePage, static_cast<std::uint16_t>(unit), encoded);
            if (length != 0) {
                const std::uint16_t key =
                    length == 2 ? static_cast<std::uint16_t>(encoded[0] << 8 | encoded[1]) : encoded[0];
                Check(inverse.emplace(key, static_cast<char16_t>(unit)).second, "two units share their bytes");
            }
        }
    }
    utf8.clear();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            utf8 += static_cast<char>(byte);
            continue;
        }
        std::map<std::uint16_t, char16_t>::const_iterator found = inverse.end();
        if (i + 1 < bytes.size()) {
            found = inverse.find(static_cast<std::uint16_t>(byte << 8 | static_cast<unsigned char>(bytes[i + 1])));
        }
        if (found != inverse.end()) {
            ++i;
        } else {
            found = inverse.find(byte);
            if (found == inverse.end()) {
                return false;
            }
        }
        const unsigned unit = found->second;
        if (unit < 0x800) {
            utf8 += static_cast<char>(0xC0 | unit >> 6);
        } else {
            utf8 += static_cast<char>(0xE0 | unit >> 12);
            utf8 += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
        }
        utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned codePage = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<char> out(text.size());
    std::size_t length = 7;
    const ZelvorTagVerdict verdict =
        zelvor_check_tag_text(text.data(), text.size(), codePage, out.data(), out.size(), &length);
    Check(verdict.status == ZELVOR_OK || std::string(zelvor_status_text(verdict.status)) != "unknown status",
          "a known status");
    Check(verdict.status != ZELVOR_TAG_NO_ROOM, "the text's length is room enough");
    if (verdict.status != ZELVOR_OK) {
        Check(length == 0, "nothing written on a refusal");
        Check(verdict.position <= text.size(), "the position lies inside the text");
        return 0;
    }
    Check(length <= text.size(), "no more bytes than the text");
    const std::string stamped(out.data(), length);
    if (codePage == 0) {
        Check(stamped == text, "printable ASCII as it was");
        for (const char c : stamped) {
            Check(c >= 0x20 && c <= 0x7E, "printable ASCII only");
        }
        return 0;
    }
    std::string back;
    Check(ToUtf8(codePage, stamped, back) && back == text, "the stamped bytes read back as the text");
    return 0;
}
