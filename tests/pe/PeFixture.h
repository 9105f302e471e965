// The PE fixtures of the tests, built in memory: images with one .rsrc section and a resource tree built from a list;
// raw install-tag layouts for the locator; and minimal signed PE32 and PE32+ files for the stamper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/PeImage.h"

// Where the fixture puts things.
constexpr std::size_t kFixturePeOffset = 64;
constexpr std::size_t kFixtureOptionalHeader = kFixturePeOffset + 4 + 20;
constexpr std::size_t kFixtureResourceDirectoryField = kFixtureOptionalHeader + kPeOptionalDirectories + 2 * 8;
constexpr std::size_t kFixtureSecurityDirectoryField = kFixtureOptionalHeader + kPeOptionalDirectories + 4 * 8;
constexpr std::size_t kFixtureSectionTable = kFixtureOptionalHeader + 224;
constexpr std::uint32_t kFixtureResourceOffset = 0x200; // file offset of the resource tree's root
constexpr std::uint32_t kFixtureResourceRva = 0x1000;

PeResourceKey Id(std::uint16_t id);
PeResourceKey Name(const std::u16string& name);

struct FixtureResource {
    PeResourceKey type;
    PeResourceKey name;
    PeResourceKey language;
    std::vector<std::uint8_t> data;
    std::uint32_t codePage = 1252;
};

// A PE32 GUI image whose one section holds the resource tree of `resources`: types, names and languages in the
// order of first appearance (the caller gives them sorted for a well-formed tree), then the data entries, the names,
// and each resource's data on a 4-byte boundary. `checkSum` goes into the optional header as it is.
std::vector<std::uint8_t> BuildPeImage(const std::vector<FixtureResource>& resources, std::uint32_t checkSum = 0);

// The same image in the x86-64 twin's form: machine 0x8664, a PE32+ optional header of 240 bytes (8-byte image base
// and stack and heap sizes, directories at 112), the headers' zero padding 16 bytes shorter, so that the sections and
// everything in them keep their file offsets.
std::vector<std::uint8_t> AsPe32Plus(const std::vector<std::uint8_t>& pe32);
// Where AsPe32Plus puts the resource directory entry.
constexpr std::size_t kFixturePe32PlusResourceDirectoryField = kFixtureOptionalHeader + 112 + 2 * 8;

std::vector<std::uint8_t> BytesOf(const std::string& text);

// ---- Install tags and signed files ----------------------------------------------------------------------------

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
constexpr std::size_t kSignedFixturePeOffset = 0x80;
constexpr std::size_t kFixtureCertificateOffset = 0x200;
Bytes MakeSignedPe32(std::size_t derLength, bool pe32Plus = false);
// The same file without a certificate table.
Bytes MakeUnsignedPe32(bool pe32Plus = false);
