// The one bounded view of a PE file's headers.
#include "pe/PeHeaders.h"

#include <cstring>

PeHeadersStatus FindPeHeaders(const std::uint8_t* data, std::size_t size, std::size_t extent, PeHeaders& headers) {
    // The headers are reset first so that a failed call leaves no fields from an earlier one.
    // peOffset is filled before the later failures, so callers can name it in their messages.
    headers = PeHeaders{};
    if (data == nullptr || size < kPeDosHeaderSize || std::memcmp(data, kPeDosMagic, sizeof kPeDosMagic) != 0) {
        return PeHeadersStatus::kNoDosHeader;
    }
    headers.peOffset = ReadLe32(data + kPeNewHeaderField);
    // The larger of the caller's extent and the signature plus file header is required. For
    // example, ParsePeImage passes kPeNtHeadersMinimum, so only those 24 bytes must lie in the
    // data. Every read of the file header below depends on this.
    if (!InBounds(size, headers.peOffset, extent > kPeNtHeadersMinimum ? extent : kPeNtHeadersMinimum)) {
        return PeHeadersStatus::kOutsideTheData;
    }
    const std::uint8_t* signature = data + headers.peOffset;
    if (std::memcmp(signature, kPeSignature, sizeof kPeSignature) != 0) {
        return PeHeadersStatus::kNoPeSignature;
    }
    const std::uint8_t* fileHeader = signature + kPeSignatureLength;
    headers.machine = ReadLe16(fileHeader + kPeFileHeaderMachine);
    headers.sectionCount = ReadLe16(fileHeader + kPeFileHeaderSectionCount);
    headers.timeStamp = ReadLe32(fileHeader + kPeFileHeaderTimeStamp);
    headers.optionalSize = ReadLe16(fileHeader + kPeFileHeaderOptionalSize);
    headers.characteristics = ReadLe16(fileHeader + kPeFileHeaderCharacteristics);

    // P + 24 <= size here, so the optional header's offset cannot wrap.
    headers.optionalHeader = headers.peOffset + kPeOptionalHeaderFromSignature;
    // The magic is read only when its two bytes lie in the data. Otherwise it stays 0, and
    // IsPe32Plus() then treats the header as PE32.
    if (InBounds(size, headers.optionalHeader, sizeof headers.magic)) {
        headers.magic = ReadLe16(data + headers.optionalHeader + kPeOptionalMagic);
    }
    // The offset is computed even when it lies past the data. Readers must check
    // HasDirectoryCount() or their own bounds before reading there.
    headers.directories =
        headers.optionalHeader + kPeOptionalDirectories + (headers.IsPe32Plus() ? kPe32PlusDirectoryShift : 0);
    headers.optionalHeaderInData = InBounds(size, headers.optionalHeader, headers.optionalSize);
    if (headers.optionalHeaderInData) {
        // Both within `size` bytes: their sum does not wrap.
        headers.sectionTable = headers.optionalHeader + headers.optionalSize;
        headers.sectionTableInData =
            InBounds(size, headers.sectionTable, std::size_t{headers.sectionCount} * kPeSectionHeaderSize);
    }
    // The result is kFound even when the optional header or section table lies outside the data;
    // callers check optionalHeaderInData and sectionTableInData.
    return PeHeadersStatus::kFound;
}
