// Decoding of escaped extra arguments.
#include "handoff/ExtraArguments.h"

#include <algorithm>

namespace {

// What a failed decoding leaves in its units: anything but U+0000, so that the text keeps its full length and the
// command line built from it fails for its length.
constexpr char16_t kUndecodedFill = u'?';

} // namespace

ResultCode UrlUnescapeToString(Platform& platform, const char16_t* source, std::u16string& destination) {
    destination.assign(kDecodeCapacity, kUndecodedFill);
    std::uint32_t size = kDecodeCapacity;
    const std::uint32_t result = platform.UrlUnescapeW(source, &destination[0], &size, 0);
    if (IsNegative(result)) {
        // The platform may have written part of the text and a terminator before it gave up.
        std::replace(destination.begin(), destination.end(), u'\0', kUndecodedFill);
        return MakeResult(result);
    }
    destination.resize(std::min<std::uint32_t>(size, kDecodeCapacity - 1));
    return MakeResult(result);
}

ResultCode DecodeExtraArguments(Platform& platform, std::u16string& extraArguments) {
    const std::u16string rest =
        extraArguments.size() > kEscapeMarkerLength ? extraArguments.substr(kEscapeMarkerLength) : std::u16string();
    return UrlUnescapeToString(platform, rest.c_str(), extraArguments);
}

TagTextFault CheckTagText(const char16_t* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t unit = text[i];
        if (unit == u'"') {
            return TagTextFault::kQuote;
        }
        if (unit < 0x20 || unit == 0x7F) {
            return TagTextFault::kControlCharacter;
        }
        if ((unit == u'-' || unit == u'/') && (i == 0 || text[i - 1] == u' ')) {
            return TagTextFault::kSwitch;
        }
    }
    return TagTextFault::kNone;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

TagTextFault CheckStampedTagText(const std::string& bytes) {
    std::u16string text;
    const bool escaped = bytes.compare(0, kEscapeMarkerLength, "{ESC}") == 0;
    for (std::size_t i = escaped ? kEscapeMarkerLength : 0; i < bytes.size(); ++i) {
        if (escaped && bytes[i] == '%' && i + 2 < bytes.size() && HexValue(bytes[i + 1]) >= 0 &&
            HexValue(bytes[i + 2]) >= 0) {
            text += static_cast<char16_t>(HexValue(bytes[i + 1]) * 16 + HexValue(bytes[i + 2]));
            i += 2;
            continue;
        }
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    }
    return CheckTagText(text.data(), text.size());
}

const char* DescribeTagTextFault(TagTextFault fault) {
    switch (fault) {
    case TagTextFault::kNone:
        return "acceptable";
    case TagTextFault::kQuote:
        return "a double quote, which would break the quoting of the setup's command line";
    case TagTextFault::kControlCharacter:
        return "a control character (below 0x20, or 0x7F)";
    case TagTextFault::kSwitch:
        return "a word beginning with '-' or '/', which the setup would take as a switch";
    }
    return "an unknown fault";
}
