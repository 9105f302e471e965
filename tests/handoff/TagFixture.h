// Byte fixtures for the install tag: raw layouts for the locator, and a minimal signed PE32 file for the stamper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Writes into `bytes`, growing it with zeros as needed.
void PutLe16(Bytes& bytes, std::size_t offset, std::uint32_t value);
void PutLe32(Bytes& bytes, std::size_t offset, std::uint32_t value);
void PutBe16(Bytes& bytes, std::size_t offset, std::uint32_t value);
void PutText(Bytes& bytes, std::size_t offset, const std::string& text);

// Just the fields the locator reads: "MZ", e_lfanew, the PE signature, the certificate table's offset, the DER
// header, the tag. The DER content is filled with 0xA5 and the padding before the tag with 0xEE, which the locator
// must not read; dwLength covers the signature only and the directory's size is 0.
struct TagLayout {
    bool pe32Plus = false;                 // magic 0x20B at P + 24 and the table's offset at P + 168, not P + 152
    std::size_t peOffset = 0x40;           // P
    std::size_t certificateOffset = 0x200; // C
    std::uint8_t derTag = 0x30;
    std::uint8_t derLengthForm = 0x82;
    std::size_t derLength = 300;          // L
    std::optional<std::size_t> tagOffset; // default: C + 12 + L rounded up to 8
    std::string magic = "Zact";
    bool alternateForm = false; // "Zact", 0, length, text
    std::string text = "hello";
    std::optional<std::size_t> fileSize; // default: the end of the text; smaller sizes cut the file
};

// From P: the certificate table's offset field in a file of that form.
std::size_t CertificateFieldOf(bool pe32Plus);
std::size_t TagOffsetOf(const TagLayout& layout);
// Where the text starts and ends in a file built from `layout`.
std::size_t TextOffsetOf(const TagLayout& layout);
std::size_t TextEndOf(const TagLayout& layout);
Bytes BuildTaggedFile(const TagLayout& layout);

// A PE32 file (or, with `pe32Plus`, a PE32+ one for x86-64) as a signing tool leaves it: DOS header, PE header with an
// optional header of 16 directories, no sections, headers up to 0x200; then a certificate table with one entry
// (revision 0x200, PKCS#7 type 2) holding a DER SEQUENCE of content length `derLength` (content bytes 0x01..0xFF
// repeating), padded with zeros to 8 bytes, dwLength and the directory's size both the padded length. The checksum
// field holds the file's checksum, as a signing tool leaves it.
constexpr std::size_t kFixturePeOffset = 0x80;
constexpr std::size_t kFixtureCertificateOffset = 0x200;
Bytes MakeSignedPe32(std::size_t derLength, bool pe32Plus = false);
// The same file without a certificate table.
Bytes MakeUnsignedPe32(bool pe32Plus = false);
