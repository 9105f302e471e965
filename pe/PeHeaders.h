// The one bounded view of a PE file's headers: the DOS header's "MZ" and e_lfanew, the PE signature, the file header,
// and where the optional header, its data directories and the section table lie. Every reader of PE headers finds
// them here; each then applies its own rules to what the view gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pe/PeLayout.h"

constexpr std::uint8_t kPeDosMagic[2] = {'M', 'Z'};
constexpr std::uint8_t kPeSignature[kPeSignatureLength] = {'P', 'E', 0, 0};
// The signature and the file header: what every reader needs from P, the signature's offset.
constexpr std::size_t kPeNtHeadersMinimum = kPeSignatureLength + kPeFileHeaderSize;
constexpr std::size_t kPeOptionalHeaderFromSignature = kPeNtHeadersMinimum;
static_assert(kPeNewHeaderField + 4 <= kPeDosHeaderSize, "e_lfanew lies in the DOS header");
static_assert(kPeOptionalHeaderFromSignature == 24, "the optional header follows the signature and the file header");
static_assert(kPeFileHeaderCharacteristics + 2 == kPeFileHeaderSize, "IMAGE_FILE_HEADER");

enum class PeHeadersStatus {
    kFound,
    kNoDosHeader,    // fewer than 64 bytes, or no "MZ"
    kOutsideTheData, // the bytes asked for from e_lfanew run past the data
    kNoPeSignature,  // no "PE\0\0" at e_lfanew
};

struct PeHeaders {
    std::size_t peOffset = 0; // P, from e_lfanew (set whenever the DOS header was read)
    // The file header, at P + 4.
    std::uint16_t machine = 0;
    std::uint16_t sectionCount = 0;
    std::uint32_t timeStamp = 0;
    std::uint16_t optionalSize = 0; // SizeOfOptionalHeader
    std::uint16_t characteristics = 0;
    // The optional header, at P + 24. Its magic is 0 when its two bytes lie past the data.
    std::size_t optionalHeader = 0;
    std::uint16_t magic = 0;
    bool optionalHeaderInData = false; // its optionalSize bytes lie within the data
    // The first data directory entry's offset: optional header + 112 for PE32+ (magic 0x20B), + 96 for any other magic
    // (read as PE32). Its count is the 4 bytes before it. Neither is checked against the data or optionalSize here.
    std::size_t directories = 0;
    // The section table follows the optional header: set when the optional header lies in the data; its sectionCount
    // entries lie in the data when sectionTableInData.
    std::size_t sectionTable = 0;
    bool sectionTableInData = false;

    bool IsPe32Plus() const { return magic == kPe32PlusMagic; }
    // The data directory count lies within the optional header (per optionalSize) and the data.
    bool HasDirectoryCount() const { return optionalHeaderInData && optionalSize >= directories - optionalHeader; }
    std::uint32_t DirectoryCount(const std::uint8_t* data) const { return ReadLe32(data + directories - 4); }
    // The offset of data directory entry `index`: its 8 bytes are not checked.
    std::size_t Directory(std::size_t index) const { return directories + index * kPeDataDirectorySize; }
};

// Reads the headers of the `size` bytes at `data`: "MZ" in a 64-byte DOS header, the PE signature at e_lfanew, with
// at least `extent` bytes (never fewer than the signature and the file header) from it within the data. Fills
// `headers` as far as it read. Reads nothing outside [data, data + size); no sum can wrap.
PeHeadersStatus FindPeHeaders(const std::uint8_t* data, std::size_t size, std::size_t extent, PeHeaders& headers);
