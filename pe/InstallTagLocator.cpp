// The install tag's locator over a file's bytes.
#include "pe/InstallTagLocator.h"

#include <cstring>

#include "pe/InstallTagLayout.h"
#include "pe/PeHeaders.h"

std::optional<InstallTagLocation> LocateInstallTag(const std::uint8_t* data, std::size_t size) {
    PeHeaders headers;
    // Only kPe32HeaderExtent bytes from the PE signature are required here, because the magic that
    // tells PE32+ apart is not known until the headers are read.
    if (FindPeHeaders(data, size, kPe32HeaderExtent, headers) != PeHeadersStatus::kFound) {
        return std::nullopt;
    }
    // The directories of a PE32+ optional header lie 16 bytes further on; every other magic is read as PE32.
    const std::size_t certificateField = headers.Directory(kPeDirectorySecurity);
    // Directory() already includes the PE32+ shift, so a PE32+ file must hold the longer extent
    // before the certificate field's four bytes are read below.
    if (headers.IsPe32Plus() && !InBounds(size, headers.peOffset, kPe32PlusHeaderExtent)) {
        return std::nullopt;
    }
    const std::size_t certificateOffset = ReadLe32(data + certificateField);
    // A zero offset means the file has no certificate table. The entry must also hold
    // kDerContentOffset bytes before its DER tag, length form and length are read.
    if (certificateOffset == 0 || !InBounds(size, certificateOffset, kDerContentOffset)) {
        return std::nullopt;
    }
    const std::uint8_t* entry = data + certificateOffset;
    // Only a SEQUENCE whose length uses the two-byte long form is accepted, so the length read
    // next is a 16-bit big-endian value.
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
    // A null pointer, or fewer than kInstallTagTextOffset bytes from tagOffset, yields none before
    // the magic and the first length field are read.
    if (data == nullptr || !InBounds(size, tagOffset, kInstallTagTextOffset)) {
        return std::nullopt;
    }
    const std::uint8_t* tag = data + tagOffset;
    if (std::memcmp(tag, kInstallTagMagic, sizeof kInstallTagMagic) != 0) {
        return std::nullopt;
    }
    std::size_t textOffset = tagOffset + kInstallTagTextOffset;
    std::size_t textLength = ReadBe16(tag + kInstallTagLengthField);
    // A zero first length selects the alternate form. The bytes up to
    // kInstallTagAlternateTextOffset are checked before its length field is read, and the text
    // then starts there instead.
    if (textLength == 0) {
        if (!InBounds(size, tagOffset, kInstallTagAlternateTextOffset)) {
            return std::nullopt;
        }
        textOffset = tagOffset + kInstallTagAlternateTextOffset;
        textLength = ReadBe16(tag + kInstallTagAlternateLengthField);
    }
    // The text must end within the data. A zero length in the alternate form still passes, giving
    // an empty text.
    if (!InBounds(size, textOffset, textLength)) {
        return std::nullopt;
    }
    return InstallTagLocation{tagOffset, textOffset, textLength};
}
