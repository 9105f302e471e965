// The stamping plan: the certificate table found from the headers, the changed bytes, the checksum updated from the
// stored one and the changed words alone.
#include "pe/StampPlan.h"

#include <cstring>

#include "pe/InstallTagLayout.h"
#include "pe/InstallTagLocator.h"
#include "pe/PeChecksum.h"
#include "pe/PeHeaders.h"
#include "pe/PeLayout.h"

static_assert(ZELVOR_STAMP_TEXT_LIMIT == kInstallTagMaxTextLength, "one limit for the tag's text");
static_assert(ZELVOR_STAMP_TAIL_CAPACITY(0) >= kInstallTagAlternateTextOffset + kCertificateAlignment - 1,
              "room for the empty tag and its padding");
static_assert(ZELVOR_STAMP_TAIL_CAPACITY(1) >= kInstallTagTextOffset + 1 + kCertificateAlignment - 1,
              "room for a tag and its padding");

namespace {

constexpr std::uint32_t kOnesModulus = 0xFFFF; // a one's-complement 16-bit sum is the plain sum modulo 2^16 - 1

bool AllZero(const std::uint8_t* bytes, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// The `count` bytes at `bytes`, lying at file offset `offset`, as their contribution to the checksum's word sum,
// modulo 2^16 - 1: a byte at an even offset is a word's low byte, at an odd one its high byte.
std::uint32_t WordSum(const std::uint8_t* bytes, std::size_t count, std::uint64_t offset) {
    // At most 16 MiB of bytes, each below 2^16 once shifted: the plain sum stays far below 2^64.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += static_cast<std::uint64_t>(bytes[i]) << ((offset + i) % 2 * 8);
    }
    return static_cast<std::uint32_t>(sum % kOnesModulus);
}

struct Headers {
    std::uint64_t peOffset = 0;          // file offset of the PE signature
    std::uint64_t securityDirectory = 0; // file offset of the security directory entry
    std::uint64_t headersEnd = 0;        // the end of the section table, or SizeOfHeaders when larger
    std::uint64_t sectionTable = 0;      // file offset
    std::uint32_t sectionCount = 0;
};

// The headers of a PE32 or PE32+ file with a security directory entry, all of them inside the `size` bytes.
bool FindHeaders(const std::uint8_t* head, std::size_t size, Headers& headers) {
    PeHeaders view;
    if (FindPeHeaders(head, size, kPeNtHeadersMinimum, view) != PeHeadersStatus::kFound ||
        (view.magic != kPe32Magic && view.magic != kPe32PlusMagic)) {
        return false;
    }
    // The optional header reaches past the security entry, and it and the section table lie in the bytes given.
    if (view.optionalSize < view.Directory(kPeDirectorySecurity + 1) - view.optionalHeader ||
        !view.sectionTableInData || view.DirectoryCount(head) <= kPeDirectorySecurity) {
        return false;
    }
    const std::uint64_t sizeOfHeaders = ReadLe32(head + view.optionalHeader + kPeOptionalSizeOfHeaders);
    headers.peOffset = view.peOffset;
    headers.securityDirectory = view.Directory(kPeDirectorySecurity);
    headers.sectionTable = view.sectionTable;
    headers.sectionCount = view.sectionCount;
    headers.headersEnd = view.sectionTable + std::uint64_t{view.sectionCount} * kPeSectionHeaderSize;
    if (sizeOfHeaders > headers.headersEnd) {
        headers.headersEnd = sizeOfHeaders;
    }
    return true;
}

// True when some section's file data overlaps [begin, end).
bool OverlapsSectionData(const std::uint8_t* head, const Headers& headers, std::uint64_t begin, std::uint64_t end) {
    for (std::uint32_t i = 0; i < headers.sectionCount; ++i) {
        const std::uint8_t* section = head + headers.sectionTable + std::uint64_t{i} * kPeSectionHeaderSize;
        const std::uint64_t rawOffset = ReadLe32(section + kPeSectionRawOffset);
        const std::uint64_t rawSize = ReadLe32(section + kPeSectionRawSize);
        if (rawSize != 0 && rawOffset < end && begin < rawOffset + rawSize) {
            return true;
        }
    }
    return false;
}

// The fields of a table a caller may have filled by hand: they must describe a table that ends the file, behind the
// two header fields, as zelvor_stamp_find_table leaves them.
bool IsConsistent(const ZelvorCertificateTable& table) {
    return table.size != 0 && table.size % kCertificateAlignment == 0 && table.size <= ZELVOR_STAMP_TABLE_LIMIT &&
           table.offset <= table.fileSize && table.fileSize - table.offset == table.size &&
           table.checksumField <= table.directorySizeField && table.directorySizeField - table.checksumField >= 4 &&
           table.directorySizeField <= table.offset && table.offset - table.directorySizeField >= 4;
}

void AddPiece(ZelvorStampPlan& plan, std::uint64_t sourceOffset, std::uint64_t length, const std::uint8_t* bytes) {
    if (length == 0) {
        return;
    }
    plan.pieces[plan.pieceCount++] = ZelvorStampPiece{sourceOffset, length, bytes};
}

} // namespace

extern "C" ZelvorStampStatus zelvor_stamp_find_table(const uint8_t* head, size_t headSize, uint64_t fileSize,
                                                     ZelvorCertificateTable* table) {
    if (head == nullptr || table == nullptr || headSize > fileSize) {
        return ZELVOR_STAMP_BAD_ARGUMENT;
    }
    Headers headers;
    if (!FindHeaders(head, headSize, headers)) {
        return ZELVOR_STAMP_NOT_PE;
    }
    const std::uint64_t offset = ReadLe32(head + headers.securityDirectory);
    const std::uint64_t size = ReadLe32(head + headers.securityDirectory + 4);
    if (offset == 0 || size == 0) {
        return ZELVOR_STAMP_NOT_SIGNED;
    }
    if (offset > fileSize || fileSize - offset != size) {
        return ZELVOR_STAMP_TABLE_NOT_AT_END;
    }
    // Shortening or growing the table must not cut or move what the headers and sections claim.
    if (headers.headersEnd > offset) {
        return ZELVOR_STAMP_TABLE_IN_HEADERS;
    }
    // The table grows past the file's end: a section that claims bytes there would be overwritten by it.
    if (OverlapsSectionData(head, headers, offset, UINT64_MAX)) {
        return ZELVOR_STAMP_TABLE_IN_SECTION;
    }
    if (size % kCertificateAlignment != 0) {
        return ZELVOR_STAMP_TABLE_NOT_ALIGNED;
    }
    if (size > ZELVOR_STAMP_TABLE_LIMIT) {
        return ZELVOR_STAMP_TABLE_TOO_LARGE;
    }
    *table = ZelvorCertificateTable{};
    table->fileSize = fileSize;
    table->offset = offset;
    table->size = size;
    table->checksumField = headers.peOffset + kPeChecksumField;
    table->directorySizeField = headers.securityDirectory + 4;
    table->checksum = ReadLe32(head + table->checksumField);
    table->directorySize = static_cast<std::uint32_t>(size);
    return ZELVOR_STAMP_OK;
}

extern "C" ZelvorStampStatus zelvor_stamp_plan(const ZelvorCertificateTable* table, const uint8_t* tableBytes,
                                               const char* text, size_t textLength, uint8_t* tail, size_t tailCapacity,
                                               ZelvorStampPlan* plan) {
    if (table == nullptr || tableBytes == nullptr || (text == nullptr && textLength != 0) || tail == nullptr ||
        plan == nullptr || !IsConsistent(*table)) {
        return ZELVOR_STAMP_BAD_ARGUMENT;
    }
    if (textLength > ZELVOR_STAMP_TEXT_LIMIT) {
        return ZELVOR_STAMP_TEXT_TOO_LONG;
    }
    if (tailCapacity < ZELVOR_STAMP_TAIL_CAPACITY(textLength)) {
        return ZELVOR_STAMP_BAD_ARGUMENT;
    }
    const auto size = static_cast<std::size_t>(table->size);
    if (size < kDerContentOffset || tableBytes[kDerTagField] != kDerSequence ||
        tableBytes[kDerLengthFormField] != kDerTwoByteLength) {
        return ZELVOR_STAMP_NOT_DER_SEQUENCE;
    }
    const std::size_t derLength = ReadBe16(tableBytes + kDerLengthField);
    const std::size_t signatureEnd = kDerContentOffset + derLength;
    const std::size_t entryLength = ReadLe32(tableBytes + kCertificateLengthField);
    if (entryLength < signatureEnd || entryLength > size) {
        return ZELVOR_STAMP_BAD_ENTRY_LENGTH;
    }
    // The size is a multiple of 8 and covers the signature, so the tag's place lies within the table.
    const std::size_t tag = InstallTagOffsetInEntry(derLength);
    // A tag whose text runs past the table is no tag: its magic is then data that is not zero.
    const std::optional<InstallTagLocation> oldTag = ReadInstallTagAt(tableBytes, size, tag);
    const std::size_t oldTagEnd = oldTag ? oldTag->textOffset + oldTag->textLength : tag;
    // After the signature: zero padding, and at most one tag where the reader looks for it.
    if (!AllZero(tableBytes, signatureEnd, tag) || !AllZero(tableBytes, oldTagEnd, size)) {
        return ZELVOR_STAMP_UNEXPECTED_DATA;
    }

    // The tail: "Zact", the length, the text ("Zact" and four zero bytes for an empty one), zeros to a multiple of 8.
    std::size_t tailLength = 0;
    std::memcpy(tail, kInstallTagMagic, sizeof kInstallTagMagic);
    tail[kInstallTagLengthField] = static_cast<std::uint8_t>(textLength >> 8);
    tail[kInstallTagLengthField + 1] = static_cast<std::uint8_t>(textLength & 0xFF);
    tailLength = kInstallTagTextOffset;
    if (textLength == 0) {
        // The first length 0 makes the reader take the next two bytes as the length: write them.
        tail[tailLength++] = 0;
        tail[tailLength++] = 0;
    } else {
        std::memcpy(tail + tailLength, text, textLength);
        tailLength += textLength;
    }
    while ((tag + tailLength) % kCertificateAlignment != 0) {
        tail[tailLength++] = 0;
    }
    const std::size_t tableSize = tag + tailLength;
    const std::uint64_t outputSize = table->offset + tableSize;
    if (outputSize > ZELVOR_STAMP_OUTPUT_LIMIT) {
        return ZELVOR_STAMP_OUTPUT_TOO_LARGE;
    }

    // The checksum: the stored one less the old size is the old word sum; take out the words that change, add
    // their new values and the new size. A file whose first word ("MZ") is counted has a sum of 1 to 0xFFFF.
    std::uint8_t newSize[4];
    WriteLe32(newSize, static_cast<std::uint32_t>(tableSize));
    std::uint32_t checksum = 0;
    if (table->checksum != 0) {
        const std::uint32_t oldSum = table->checksum - static_cast<std::uint32_t>(table->fileSize);
        if (oldSum == 0 || oldSum > kOnesModulus) {
            return ZELVOR_STAMP_BAD_CHECKSUM;
        }
        std::uint8_t oldDirectorySize[4];
        WriteLe32(oldDirectorySize, table->directorySize);
        const std::uint32_t removed =
            (WordSum(oldDirectorySize, 4, table->directorySizeField) +
             WordSum(tableBytes + kCertificateLengthField, 4, table->offset + kCertificateLengthField) +
             WordSum(tableBytes + tag, size - tag, table->offset + tag)) %
            kOnesModulus;
        const std::uint32_t added = (WordSum(newSize, 4, table->directorySizeField) +
                                     WordSum(newSize, 4, table->offset + kCertificateLengthField) +
                                     WordSum(tail, tailLength, table->offset + tag)) %
                                    kOnesModulus;
        std::uint32_t sum = (oldSum % kOnesModulus + added + (kOnesModulus - removed)) % kOnesModulus;
        if (sum == 0) {
            sum = kOnesModulus; // a non-zero sum folds to 0xFFFF, never to 0
        }
        checksum = sum + static_cast<std::uint32_t>(outputSize);
    }

    *plan = ZelvorStampPlan{};
    plan->outputSize = outputSize;
    plan->tagOffset = table->offset + tag;
    plan->tableSize = static_cast<std::uint32_t>(tableSize);
    plan->checksum = checksum;
    WriteLe32(plan->fields[0], checksum);
    std::memcpy(plan->fields[1], newSize, 4);
    std::memcpy(plan->fields[2], newSize, 4);
    // In file order: CheckSum < the security directory's size < the entry's dwLength (IsConsistent).
    AddPiece(*plan, 0, table->checksumField, nullptr);
    AddPiece(*plan, 0, 4, plan->fields[0]);
    AddPiece(*plan, table->checksumField + 4, table->directorySizeField - (table->checksumField + 4), nullptr);
    AddPiece(*plan, 0, 4, plan->fields[1]);
    AddPiece(*plan, table->directorySizeField + 4, table->offset - (table->directorySizeField + 4), nullptr);
    AddPiece(*plan, 0, 4, plan->fields[2]);
    AddPiece(*plan, table->offset + 4, tag - 4, nullptr);
    AddPiece(*plan, 0, tailLength, tail);
    return ZELVOR_STAMP_OK;
}
