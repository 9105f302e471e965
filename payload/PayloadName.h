// The rules a payload record's name keeps: one place for the extraction and the packing tool.
#pragma once

#include <cstddef>
#include <cstdint>

// Why a name is refused. The values are checked in this order; a name reports the first one it breaks.
enum class PayloadNameFault : std::uint8_t {
    kNone,
    kEmpty,              // no bytes at all
    kTooLong,            // more than 259 bytes
    kZeroByte,           // a zero byte inside
    kNonAscii,           // a byte of 0x80 or above: the 8-bit and the widened name could differ
    kControlCharacter,   // a byte below 0x20, or 0x7F
    kColon,              // a drive ("C:") or a stream ("a.txt:s")
    kForwardSlash,       // '/', which Windows also takes as a separator
    kReservedCharacter,  // one of < > " | ? *
    kLeadingBackslash,   // rooted on the current drive, or a UNC path
    kEmptyElement,       // two backslashes in a row, or a trailing backslash
    kDotsAndSpaces,      // an element of dots and spaces only other than ".": "..", "...", ". ."
    kTrailingDotOrSpace, // an element ending with '.' or ' ', which Windows trims ("setup.exe." is "setup.exe")
    kDeviceName,         // CON PRN AUX NUL COM1-COM9 LPT1-LPT9 CONIN$ CONOUT$, any case, with or without extension
};

constexpr std::size_t kPayloadNameMaxBytes = 259;

// The first rule that `name` (length bytes, no terminator needed) breaks; kNone when it is acceptable. An
// acceptable name is relative, stays inside the folder it is resolved against, names an ordinary file, and
// reads the same as 8-bit text and widened byte for byte. `name` may be null only with length 0.
PayloadNameFault CheckPayloadName(const char* name, std::size_t length);

// One short English phrase for a fault, for tool messages ("a device name such as CON or LPT1").
const char* DescribePayloadNameFault(PayloadNameFault fault);
