// sources: handoff/TagTextCheck.cpp handoff/CheckTagText.cpp
// Fuzzes the stampers' tag check: any bytes in any of a few code pages; the output buffer is exactly as large as the
// check may need. An accepted text gives bytes that read back (in its code page) as the text it was given, printable
// ASCII without a code page; a refusal is a known fault, writes nothing and names a position inside the text.
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "handoff/CheckTagText.h"
#include "handoff/TagTextCheck.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_tag_text: %s\n", what);
        std::abort();
    }
}

constexpr unsigned kCodePages[] = {0, 1252, 1253, 932, 936, 949, 950, 874, 1251};

// The bytes of `codePage` as UTF-8, through iconv; false when they do not convert.
bool ToUtf8(unsigned codePage, const std::string& bytes, std::string& utf8) {
    const std::string name = "CP" + std::to_string(codePage);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    Check(cd != reinterpret_cast<iconv_t>(-1), "iconv knows the code page");
    utf8.assign(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* out = &utf8[0];
    std::size_t outLeft = utf8.size();
    const bool done = iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
    iconv_close(cd);
    utf8.resize(utf8.size() - outLeft);
    return done;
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
    const ZelvorTagTextVerdict verdict =
        zelvor_check_tag_text(text.data(), text.size(), codePage, out.data(), out.size(), &length);
    Check(verdict.fault >= 0 && verdict.fault <= static_cast<int>(TagTextFault::kNoRoom), "a known fault");
    Check(verdict.fault != static_cast<int>(TagTextFault::kNoRoom), "the text's length is room enough");
    if (verdict.fault != 0) {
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
