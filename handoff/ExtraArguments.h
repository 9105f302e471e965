// Decoding of escaped extra arguments: the "{ESC}" marker and URL-unescaping through the platform.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"
#include "platform/ResultCode.h"
#include "platform/Text.h"

// The marker that starts escaped extra arguments (compared with case).
constexpr char16_t kEscapeMarker[] = u"{ESC}";
constexpr std::size_t kEscapeMarkerLength = LiteralLength(kEscapeMarker);
// The decoding buffer in UTF-16 units, terminator included: a decoded text holds at most 2084 units.
constexpr std::uint32_t kDecodeCapacity = 2085;

// Unescapes `source` (terminated) into `destination` with UrlUnescapeW, flags 0, capacity kDecodeCapacity.
// Returns 0 with the decoded text in `destination`, or UrlUnescapeW's failure (E_POINTER when the decoded text does
// not fit); on failure `destination` holds kDecodeCapacity units, none of them U+0000.
ResultCode UrlUnescapeToString(Platform& platform, const char16_t* source, std::u16string& destination);

// Replaces extra arguments that begin with the escape marker by the unescaped text after the marker.
// Returns UrlUnescapeToString's result; the text is decoded once, whatever it holds afterwards.
ResultCode DecodeExtraArguments(Platform& platform, std::u16string& extraArguments);

// Why extra arguments taken from the install tag are refused. The tag lies outside the signature: whoever can
// change the downloaded file can change it, so it may carry values but never a switch of its own.
enum class TagTextFault : std::uint8_t {
    kNone,
    kQuote,            // '"': would end or open a quoted part of a child's command line
    kControlCharacter, // below U+0020, or U+007F (tab, CR and LF among them)
    kSwitch,           // a word (at the start or after a space) beginning with '-' or '/'
};

// The first fault of `length` units of `text` (checked from the start), kNone when the text may go to the children.
TagTextFault CheckTagText(const char16_t* text, std::size_t length);

// What the stub would check of `bytes` stamped as an install tag: each byte taken as the unit of the same value
// (bytes of 0x80 and above are never one of the refused characters, whatever the code page makes of them), and,
// after the escape marker, "%" with two hexadecimal digits taken as the unit of that value, as the stub's decoding
// does.
TagTextFault CheckStampedTagText(const std::string& bytes);

// One short English phrase for a fault, for tool messages.
const char* DescribeTagTextFault(TagTextFault fault);
