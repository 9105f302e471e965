// Reading the header fields that tie a file to the running image.
#include "pe/ImageIdentity.h"

#include "pe/PeHeaders.h"

std::optional<ImageIdentity> ReadImageIdentity(const std::uint8_t* data, std::size_t size) {
    PeHeaders headers;
    if (FindPeHeaders(data, size, kImageIdentityExtent, headers) != PeHeadersStatus::kFound) {
        return std::nullopt;
    }
    const std::uint8_t* pe = data + headers.peOffset;
    return ImageIdentity{ReadLe32(pe + kImageTimeDateStampField), ReadLe32(pe + kImageSizeOfImageField),
                         ReadLe32(pe + kImageCheckSumField)};
}
