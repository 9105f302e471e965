// The install tag's check for stampers: UTF-8 in, the stub's decoding and rule, the bytes to stamp out. Host only: a
// code page's characters are answered by iconv.
#include "handoff/TagTextCheck.h"

#include <iconv.h>

#include <cerrno>
#include <string>

#include "handoff/CheckTagText.h"
#include "handoff/ExtraArguments.h"

namespace {

// One iconv conversion, closed with its owner.
class IconvConversion {
  public:
    IconvConversion(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~IconvConversion() {
        if (Valid()) {
            (void)iconv_close(cd_);
        }
    }
    IconvConversion(const IconvConversion&) = delete;
    IconvConversion& operator=(const IconvConversion&) = delete;
    bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `input`; false when any of it has no exact counterpart (no transliteration is asked for).
    bool Convert(const std::string& input, std::string& output) {
        (void)iconv(cd_, nullptr, nullptr, nullptr, nullptr); // back to the initial state
        output.assign(input.size() * 4 + 16, '\0');
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char* out = &output[0];
        std::size_t outLeft = output.size();
        if (iconv(cd_, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0 ||
            iconv(cd_, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1)) {
            return false;
        }
        output.resize(output.size() - outLeft);
        return true;
    }

  private:
    iconv_t cd_;
};

std::string Utf16LeBytes(const char16_t* units, std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes += static_cast<char>(units[i] & 0xFF);
        bytes += static_cast<char>(units[i] >> 8);
    }
    return bytes;
}

// The code pages Windows uses as a system's ANSI code page.
bool IsAnsiCodePage(unsigned codePage) {
    return codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 ||
           (codePage >= 1250 && codePage <= 1258);
}

// Code page N as glibc's iconv knows it ("CP<N>"): a character is held exactly when it converts to the code page
// and back unchanged. Code page 0 holds no character above U+007E; one that is no ANSI code page is unknown.
class IconvCodePage : public CodePageCharacters {
  public:
    explicit IconvCodePage(unsigned codePage)
        : name_("CP" + std::to_string(codePage)), to_(name_.c_str(), "UTF-16LE"), from_("UTF-16LE", name_.c_str()),
          none_(codePage == 0), ansi_(IsAnsiCodePage(codePage)) {}
    bool Known() const { return none_ || (ansi_ && to_.Valid() && from_.Valid()); }

    bool HoldsExactly(const char16_t* units, std::size_t count) override {
        std::string bytes;
        return !none_ && ToCodePage(units, count, bytes) && bytes.size() > 0;
    }

    bool ToCodePage(const char16_t* units, std::size_t count, std::string& bytes) {
        if (none_) {
            return false;
        }
        const std::string wide = Utf16LeBytes(units, count);
        std::string back;
        return to_.Convert(wide, bytes) && from_.Convert(bytes, back) && back == wide;
    }

  private:
    std::string name_;
    IconvConversion to_;
    IconvConversion from_;
    bool none_;
    bool ansi_;
};

ZelvorTagTextVerdict Verdict(TagTextFault fault, std::size_t position, std::uint32_t character) {
    return ZelvorTagTextVerdict{static_cast<int>(fault), position, character};
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) into UTF-16. On failure `badByte` is the
// byte that starts the bad sequence and `position` (in characters) where it stands.
bool DecodeUtf8(const unsigned char* text, std::size_t length, std::u16string& units, std::uint32_t& badByte,
                std::size_t& position) {
    position = 0;
    for (std::size_t i = 0; i < length; ++position) {
        const unsigned char lead = text[i];
        badByte = lead;
        std::uint32_t cp = lead;
        std::size_t extra = 0;
        std::uint32_t least = 0;
        if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07;
            extra = 3;
            least = 0x10000;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0F;
            extra = 2;
            least = 0x800;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            cp = lead & 0x1F;
            extra = 1;
            least = 0x80;
        } else if (lead >= 0x80) {
            return false;
        }
        if (extra > length - i - 1) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((text[i + k] & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (text[i + k] & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        if (cp >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
        i += extra + 1;
    }
    return true;
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// What the stub holds after reading the text: after the escape marker, "%" and two hexadecimal digits become the one
// unit of that value and everything else is copied, as UrlUnescapeW does with flags 0.
std::u16string DecodeAsTheStub(const std::u16string& text) {
    if (text.compare(0, kEscapeMarkerLength, kEscapeMarker) != 0) {
        return text;
    }
    std::u16string decoded;
    for (std::size_t i = kEscapeMarkerLength; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char16_t>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The character (counting pairs as one) at unit `index`, and its position.
void CharacterAt(const std::u16string& text, std::size_t index, std::size_t& position, std::uint32_t& character) {
    position = 0;
    for (std::size_t i = 0; i < index; ++i, ++position) {
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < index) {
            ++i;
        }
    }
    character = text[index];
}

} // namespace

extern "C" ZelvorTagTextVerdict zelvor_check_tag_text(const char* text, size_t textLength, unsigned codePage, char* out,
                                                      size_t outCapacity, size_t* outLength) {
    if (outLength != nullptr) {
        *outLength = 0;
    }
    IconvCodePage page(codePage);
    if (!page.Known()) {
        return Verdict(TagTextFault::kUnknownCodePage, 0, codePage);
    }
    std::u16string units;
    std::uint32_t badByte = 0;
    std::size_t position = 0;
    if (textLength > 0 && (text == nullptr || !DecodeUtf8(reinterpret_cast<const unsigned char*>(text), textLength,
                                                          units, badByte, position))) {
        return Verdict(TagTextFault::kNotUtf8, position, badByte);
    }
    const std::u16string decoded = DecodeAsTheStub(units);
    const TagTextVerdict verdict = CheckTagText(decoded.data(), decoded.size(), page);
    if (verdict.fault != TagTextFault::kNone) {
        return Verdict(verdict.fault, verdict.position, verdict.character);
    }
    if (decoded.size() > kTagTextLimit) {
        std::uint32_t character = 0;
        CharacterAt(decoded, kTagTextLimit, position, character);
        return Verdict(TagTextFault::kTooLong, position, character);
    }
    // Every character above U+007E of the text is one of the decoded text's, which the code page holds exactly.
    std::string bytes;
    if (codePage == 0) {
        bytes.assign(units.begin(), units.end());
    } else if (!units.empty() && !page.ToCodePage(units.data(), units.size(), bytes)) {
        return Verdict(TagTextFault::kNotInCodePage, 0, units[0]);
    }
    if (bytes.size() > outCapacity || (bytes.size() > 0 && out == nullptr) || outLength == nullptr) {
        return Verdict(TagTextFault::kNoRoom, 0, 0);
    }
    bytes.copy(out, bytes.size());
    *outLength = bytes.size();
    return Verdict(TagTextFault::kNone, 0, 0);
}

extern "C" const char* zelvor_tag_fault_text(int fault) {
    if (fault < 0 || fault > static_cast<int>(TagTextFault::kNoRoom)) {
        return "an unknown fault";
    }
    return DescribeTagTextFault(static_cast<TagTextFault>(fault));
}
