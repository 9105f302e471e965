// Reading the header fields that tie a file to the running image.
#include "pe/ImageIdentity.h"

#include <cstring>

#include "pe/InstallTagLayout.h"

std::optional<ImageIdentity> ReadImageIdentity(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kMinimumTaggedFileSize ||
        std::memcmp(data + kDosMagicOffset, kDosMagic, sizeof kDosMagic) != 0) {
        return std::nullopt;
    }
    const std::size_t peOffset = ReadLe32(data + kPeOffsetField);
    if (peOffset > size || kImageIdentityExtent > size - peOffset ||
        std::memcmp(data + peOffset, kPeSignature, sizeof kPeSignature) != 0) {
        return std::nullopt;
    }
    const std::uint8_t* pe = data + peOffset;
    return ImageIdentity{ReadLe32(pe + kImageTimeDateStampField), ReadLe32(pe + kImageSizeOfImageField),
                         ReadLe32(pe + kImageCheckSumField)};
}
