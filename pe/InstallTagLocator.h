// The install tag's locator: where a tag lies in the bytes of a signed PE32 or PE32+ file. One locator for the stub's
// reader, the stamping tool and the inspection tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// Where a tag lies: all offsets from the start of the data; the text is textLength bytes, without terminator.
struct InstallTagLocation {
    std::size_t tagOffset;  // T: the magic
    std::size_t textOffset; // T + 6, or T + 8 when the first length field is 0
    std::size_t textLength; // 0 to 65535
};

// Finds the tag in the bytes of a whole file, PE32 or PE32+ (optional header magic 0x20B: the certificate table's
// offset lies 16 bytes further on; any other magic is read as PE32). None when the file is too short for any field the
// search reads, the DOS or PE signature or the certificate table's offset is missing, the signature is not a DER
// SEQUENCE with a two-byte length, the magic differs, or the text runs past the end. Reads nothing outside [data, data
// + size).
std::optional<InstallTagLocation> LocateInstallTag(const std::uint8_t* data, std::size_t size);

// The tag at `tagOffset` of the `size` bytes at `data` (a whole file, or a certificate table): "Zact", either length
// form, and a text that ends within the bytes; none otherwise. Reads nothing outside [data, data + size).
std::optional<InstallTagLocation> ReadInstallTagAt(const std::uint8_t* data, std::size_t size, std::size_t tagOffset);
