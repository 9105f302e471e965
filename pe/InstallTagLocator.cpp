// The install tag's locator over a file's bytes.
#include "pe/InstallTagLocator.h"

#include <cstring>

#include "pe/InstallTagLayout.h"

std::optional<InstallTagLocation> LocateInstallTag(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kMinimumTaggedFileSize) {
        return std::nullopt;
    }
    if (std::memcmp(data + kDosMagicOffset, kDosMagic, sizeof kDosMagic) != 0) {
        return std::nullopt;
    }
    const std::size_t peOffset = ReadLe32(data + kPeOffsetField);
    if (!InBounds(size, peOffset, kPe32HeaderExtent) ||
        std::memcmp(data + peOffset, kPeSignature, sizeof kPeSignature) != 0) {
        return std::nullopt;
    }
    // The directories of a PE32+ optional header lie 16 bytes further on; every other magic is read as PE32.
    std::size_t certificateField = kPe32CertificateTableField;
    if (ReadLe16(data + peOffset + kOptionalHeaderMagicField) == kPe32PlusMagic) {
        if (!InBounds(size, peOffset, kPe32PlusHeaderExtent)) {
            return std::nullopt;
        }
        certificateField = kPe32PlusCertificateTableField;
    }
    const std::size_t certificateOffset = ReadLe32(data + peOffset + certificateField);
    if (certificateOffset == 0 || !InBounds(size, certificateOffset, kDerContentOffset)) {
        return std::nullopt;
    }
    const std::uint8_t* entry = data + certificateOffset;
    if (entry[kDerTagField] != kDerSequence || entry[kDerLengthFormField] != kDerTwoByteLength) {
        return std::nullopt;
    }
    const std::size_t tagOffsetInEntry = InstallTagOffsetInEntry(ReadBe16(entry + kDerLengthField));
    // C <= size here, so size - C cannot wrap; the tag's offset is at most 65552.
    if (tagOffsetInEntry > size - certificateOffset) {
        return std::nullopt;
    }
    return ReadInstallTagAt(data, size, certificateOffset + tagOffsetInEntry);
}

std::optional<InstallTagLocation> ReadInstallTagAt(const std::uint8_t* data, std::size_t size, std::size_t tagOffset) {
    if (data == nullptr || !InBounds(size, tagOffset, kInstallTagTextOffset)) {
        return std::nullopt;
    }
    const std::uint8_t* tag = data + tagOffset;
    if (std::memcmp(tag, kInstallTagMagic, sizeof kInstallTagMagic) != 0) {
        return std::nullopt;
    }
    std::size_t textOffset = tagOffset + kInstallTagTextOffset;
    std::size_t textLength = ReadBe16(tag + kInstallTagLengthField);
    if (textLength == 0) {
        if (!InBounds(size, tagOffset, kInstallTagAlternateTextOffset)) {
            return std::nullopt;
        }
        textOffset = tagOffset + kInstallTagAlternateTextOffset;
        textLength = ReadBe16(tag + kInstallTagAlternateLengthField);
    }
    if (!InBounds(size, textOffset, textLength)) {
        return std::nullopt;
    }
    return InstallTagLocation{tagOffset, textOffset, textLength};
}
