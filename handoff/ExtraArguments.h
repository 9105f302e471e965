// Decoding of escaped extra arguments: the "{ESC}" marker and URL-unescaping through the platform.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"
#include "platform/ResultCode.h"
#include "platform/Text.h"
#include "tagrule/TagRule.h" // kEscapeMarker
// The decoding buffer in UTF-16 units, terminator included: a decoded text holds at most 2084 units.
constexpr std::uint32_t kDecodeCapacity = 2085;

// Unescapes `source` (terminated) into `destination` with UrlUnescapeW, flags 0, capacity kDecodeCapacity.
// Returns 0 with the decoded text in `destination`, or UrlUnescapeW's failure (E_POINTER when the decoded text does
// not fit); on failure `destination` holds kDecodeCapacity units, none of them U+0000.
ResultCode UrlUnescapeToString(Platform& platform, const char16_t* source, std::u16string& destination);

// Replaces extra arguments that begin with the escape marker by the unescaped text after the marker.
// Returns UrlUnescapeToString's result; the text is decoded once, whatever it holds afterwards.
ResultCode DecodeExtraArguments(Platform& platform, std::u16string& extraArguments);
