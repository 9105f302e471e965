// The PE format's layout (little-endian throughout), pinned: field offsets of the DOS header, the file header, both
// optional-header forms, sections, data directories and the resource tree; and the bounded byte readers over them.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Layout (little-endian throughout) ---------------------------------------------------------------------
constexpr std::size_t kPeDosHeaderSize = 64;
constexpr std::size_t kPeNewHeaderField = 0x3C; // e_lfanew
constexpr std::size_t kPeSignatureLength = 4;   // "PE\0\0"
constexpr std::size_t kPeFileHeaderSize = 20;
constexpr std::size_t kPeFileHeaderMachine = 0;
constexpr std::size_t kPeFileHeaderSectionCount = 2;
constexpr std::size_t kPeFileHeaderTimeStamp = 4;
constexpr std::size_t kPeFileHeaderSymbolTable = 8;
constexpr std::size_t kPeFileHeaderOptionalSize = 16;
constexpr std::size_t kPeFileHeaderCharacteristics = 18;
// PE32 optional header (offsets from its start). PE32+ (magic 0x20B) has the same fields up to the subsystem, but an
// 8-byte image base at 24 (no BaseOfData) and 8-byte stack and heap sizes, so that its directory count and
// directories lie 16 bytes further on.
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::size_t kPeOptionalMagic = 0;
constexpr std::size_t kPeOptionalSizeOfInitializedData = 8;
constexpr std::size_t kPeOptionalImageBase = 28;
constexpr std::size_t kPe32PlusOptionalImageBase = 24;
constexpr std::size_t kPe32PlusDirectoryShift = 16;
constexpr std::size_t kPeOptionalSectionAlignment = 32;
constexpr std::size_t kPeOptionalFileAlignment = 36;
constexpr std::size_t kPeOptionalImageVersion = 44; // MajorImageVersion, then MinorImageVersion
constexpr std::size_t kPeOptionalSizeOfHeaders = 60;
constexpr std::size_t kPeOptionalCheckSum = 64;
constexpr std::size_t kPeOptionalSizeOfImage = 56;
constexpr std::size_t kPeOptionalSubsystem = 68;
constexpr std::size_t kPeOptionalDllCharacteristics = 70;
constexpr std::size_t kPeOptionalDirectoryCount = 92;
// From the PE signature: the optional header's fields that lie at the same place in both forms.
constexpr std::size_t kPeOptionalFromSignature = kPeSignatureLength + kPeFileHeaderSize;
constexpr std::size_t kPeSizeOfImageField = kPeOptionalFromSignature + kPeOptionalSizeOfImage;
constexpr std::size_t kPeChecksumField = kPeOptionalFromSignature + kPeOptionalCheckSum;
constexpr std::size_t kPeOptionalDirectories = 96;
constexpr std::size_t kPeDataDirectorySize = 8;
constexpr std::size_t kPeSectionHeaderSize = 40;
constexpr std::size_t kPeSectionVirtualSize = 8;
constexpr std::size_t kPeSectionVirtualAddress = 12;
constexpr std::size_t kPeSectionRawSize = 16;
constexpr std::size_t kPeSectionRawOffset = 20;
constexpr std::size_t kPeSectionCharacteristics = 36;
// Resource tree.
constexpr std::size_t kPeResourceDirectorySize = 16;
constexpr std::size_t kPeResourceDirectoryNamedCount = 12;
constexpr std::size_t kPeResourceDirectoryIdCount = 14;
constexpr std::size_t kPeResourceEntrySize = 8;
constexpr std::size_t kPeResourceDataEntrySize = 16;
constexpr std::size_t kPeResourceDataRva = 0;
constexpr std::size_t kPeResourceDataSize = 4;
constexpr std::size_t kPeResourceDataCodePage = 8;
constexpr std::size_t kPeResourceDataReserved = 12;
constexpr std::uint32_t kPeResourceHighBit = 0x80000000u;
static_assert(kPeOptionalDirectories == kPeOptionalDirectoryCount + 4, "directories follow their count");
static_assert(kPeOptionalDirectories + kPe32PlusDirectoryShift == 112, "PE32+ data directories");
static_assert(kPeResourceDataReserved + 4 == kPeResourceDataEntrySize, "IMAGE_RESOURCE_DATA_ENTRY");
static_assert(kPeResourceDirectoryIdCount + 2 == kPeResourceDirectorySize, "IMAGE_RESOURCE_DIRECTORY");

constexpr std::uint16_t kPeMachineI386 = 0x14C;
constexpr std::uint16_t kPeMachineAmd64 = 0x8664;

// The file alignments the format allows.
constexpr std::uint32_t kPeMinFileAlignment = 512;
constexpr std::uint32_t kPeMaxFileAlignment = 65536;
// A section alignment past this rounds the second section's address past 4 GiB: no image can have it.
constexpr std::uint32_t kPeMaxSectionAlignment = 1u << 30;

constexpr std::size_t kPeDirectoryResource = 2;
constexpr std::size_t kPeDirectorySecurity = 4;
constexpr std::size_t kPeDirectoryBaseRelocation = 5;
constexpr std::size_t kPeDirectoryDebug = 6;

// Little-endian reads and writes; the caller has checked the bounds.
inline std::uint16_t ReadLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t ReadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Big-endian, as the install tag's lengths and a DER length are stored.
inline std::uint16_t ReadBe16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline void WriteLe32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

// True when [offset, offset + length) lies within `size` bytes; no sum that can wrap.
inline bool InBounds(std::size_t size, std::size_t offset, std::size_t length) {
    return offset <= size && length <= size - offset;
}
