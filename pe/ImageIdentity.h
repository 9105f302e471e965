// What ties a file to the running image: header fields that a loaded image keeps as its file has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pe/PeLayout.h"

// From the PE signature (PE32 and PE32+ alike).
constexpr std::size_t kImageTimeDateStampField = kPeSignatureLength + kPeFileHeaderTimeStamp;
constexpr std::size_t kImageSizeOfImageField = kPeSizeOfImageField;
constexpr std::size_t kImageCheckSumField = kPeChecksumField;
constexpr std::size_t kImageIdentityExtent = kPeChecksumField + 4; // the end of CheckSum
static_assert(kImageTimeDateStampField == 8 && kImageSizeOfImageField == 80 && kImageCheckSumField == 88,
              "the identity's fields where IMAGE_NT_HEADERS has them");
// The loader maps at least the first page of an image, where its headers lie.
constexpr std::size_t kImageHeaderPageSize = 4096;

struct ImageIdentity {
    std::uint32_t timeDateStamp;
    std::uint32_t sizeOfImage;
    std::uint32_t checkSum;
    bool operator==(const ImageIdentity& other) const {
        return timeDateStamp == other.timeDateStamp && sizeOfImage == other.sizeOfImage && checkSum == other.checkSum;
    }
    bool operator!=(const ImageIdentity& other) const { return !(*this == other); }
};

// Reads the identity from the headers in `size` bytes at `data` (a file's start, or an image's base): "MZ", the
// PE signature at e_lfanew, and the three fields. None when any of them lies outside the bytes or a signature is
// missing. Reads nothing outside [data, data + size).
std::optional<ImageIdentity> ReadImageIdentity(const std::uint8_t* data, std::size_t size);
