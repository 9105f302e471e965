// Reading the header fields that tie a file to the running image.
#include "handoff/ImageIdentity.h"

#include <cstring>

#include "pe/InstallTagLayout.h"

namespace {

// Builds the value from four bytes, least significant first, so the result does not depend on the
// host's byte order or on the field's alignment.
std::uint32_t Read32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

} // namespace

std::optional<ImageIdentity> ReadImageIdentity(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kMinimumTaggedFileSize ||
        std::memcmp(data + kDosMagicOffset, kDosMagic, sizeof kDosMagic) != 0) {
        return std::nullopt;
    }
    const std::size_t peOffset = Read32(data + kPeOffsetField);
    // Testing peOffset > size first keeps size - peOffset from wrapping; for example, size 4096
    // and peOffset 4000 leave 96 bytes, which must cover kImageIdentityExtent before any field is
    // read.
    if (peOffset > size || kImageIdentityExtent > size - peOffset ||
        std::memcmp(data + peOffset, kPeSignature, sizeof kPeSignature) != 0) {
        return std::nullopt;
    }
    const std::uint8_t* pe = data + peOffset;
    return ImageIdentity{Read32(pe + kImageTimeDateStampField), Read32(pe + kImageSizeOfImageField),
                         Read32(pe + kImageCheckSumField)};
}
