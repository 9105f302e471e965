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
