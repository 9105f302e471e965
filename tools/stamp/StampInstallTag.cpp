// Stamping an install tag into a signed PE32 or PE32+ file.
#include "tools/stamp/StampInstallTag.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "handoff/InstallTag.h"
#include "handoff/InstallTagLayout.h"
#include "tools/pe/PeChecksum.h"

namespace {

constexpr std::size_t kSectionCountField = 6;        // from P: NumberOfSections, in the file header
constexpr std::size_t kOptionalHeaderSizeField = 20; // from P: SizeOfOptionalHeader, in the file header
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kOptionalHeaderOffset = kOptionalHeaderMagicField; // from P
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::size_t kRvaAndSizesCountSize = 4; // NumberOfRvaAndSizes, right before the directories
static_assert(kOptionalHeaderOffset + kPe32DirectoriesOffset + kSecurityDirectoryIndex * kDataDirectoryEntrySize ==
                  kPe32CertificateTableField,
              "the stamper and the reader agree on the PE32 security directory");
static_assert(kOptionalHeaderOffset + kPe32PlusDirectoriesOffset + kSecurityDirectoryIndex * kDataDirectoryEntrySize ==
                  kPe32PlusCertificateTableField,
              "the stamper and the reader agree on the PE32+ security directory");

bool Fits(std::size_t size, std::size_t offset, std::size_t count) { return offset <= size && count <= size - offset; }

std::uint32_t Read16(const std::vector<std::uint8_t>& image, std::size_t offset) {
    return static_cast<std::uint32_t>(image[offset]) | static_cast<std::uint32_t>(image[offset + 1]) << 8;
}

std::uint32_t Read32(const std::vector<std::uint8_t>& image, std::size_t offset) {
    return Read16(image, offset) | Read16(image, offset + 2) << 16;
}

void Write32(std::vector<std::uint8_t>& image, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        image[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

bool AllZero(const std::vector<std::uint8_t>& image, std::size_t begin, std::size_t end) {
    return begin >= end ||
           std::all_of(image.begin() + static_cast<std::ptrdiff_t>(begin),
                       image.begin() + static_cast<std::ptrdiff_t>(end), [](std::uint8_t byte) { return byte == 0; });
}

struct PeHeaders {
    std::size_t peOffset;         // P
    std::size_t certificateField; // from P: the security directory entry
    std::size_t headersEnd;       // the end of the section table
};

// The headers of a PE32 or PE32+ file with a security directory entry, all of them inside the image.
std::optional<PeHeaders> FindPeHeaders(const std::vector<std::uint8_t>& image) {
    const std::size_t size = image.size();
    if (size < kMinimumTaggedFileSize || std::memcmp(image.data() + kDosMagicOffset, kDosMagic, 2) != 0) {
        return std::nullopt;
    }
    const std::size_t peOffset = Read32(image, kPeOffsetField);
    if (!Fits(size, peOffset, kOptionalHeaderOffset) ||
        std::memcmp(image.data() + peOffset, kPeSignature, sizeof kPeSignature) != 0) {
        return std::nullopt;
    }
    const std::size_t optionalHeaderSize = Read16(image, peOffset + kOptionalHeaderSizeField);
    const std::size_t optionalHeader = peOffset + kOptionalHeaderOffset;
    const std::size_t sectionTableSize = Read16(image, peOffset + kSectionCountField) * kSectionHeaderSize;
    if (!Fits(size, optionalHeader, 2)) {
        return std::nullopt;
    }
    const std::uint32_t magic = Read16(image, optionalHeader);
    if (magic != kPe32Magic && magic != kPe32PlusMagic) {
        return std::nullopt;
    }
    const std::size_t directories = magic == kPe32Magic ? kPe32DirectoriesOffset : kPe32PlusDirectoriesOffset;
    // The optional header must reach past the security directory entry.
    if (optionalHeaderSize < directories + (kSecurityDirectoryIndex + 1) * kDataDirectoryEntrySize ||
        !Fits(size, optionalHeader, optionalHeaderSize + sectionTableSize) ||
        Read32(image, optionalHeader + directories - kRvaAndSizesCountSize) <= kSecurityDirectoryIndex) {
        return std::nullopt;
    }
    return PeHeaders{peOffset, kOptionalHeaderOffset + directories + kSecurityDirectoryIndex * kDataDirectoryEntrySize,
                     optionalHeader + optionalHeaderSize + sectionTableSize};
}

} // namespace

const char* DescribeStampStatus(StampStatus status) {
    switch (status) {
    case StampStatus::kStamped:
        return "stamped";
    case StampStatus::kNoTag:
        return "the file holds no install tag";
    case StampStatus::kUsage:
        return "wrong command line";
    case StampStatus::kFileError:
        return "a file cannot be read or written";
    case StampStatus::kNotPe32:
        return "not a PE32 or PE32+ file (MZ and PE headers, an optional header with a security directory entry)";
    case StampStatus::kNoCertificateTable:
        return "the file has no certificate table: sign it first";
    case StampStatus::kNotDerSequence:
        return "the first certificate entry does not begin with a DER SEQUENCE with a two-byte length (0x30 0x82)";
    case StampStatus::kTableNotAtEnd:
        return "the certificate table does not end at the end of the file";
    case StampStatus::kTextTooLong:
        return "the text has more than 65535 bytes";
    case StampStatus::kUnexpectedData:
        return "the certificate table holds data after the signature that is neither zero padding nor an install tag";
    case StampStatus::kBadEntryLength:
        return "the certificate entry's length does not cover its signature or exceeds the certificate table";
    case StampStatus::kHeadersInTable:
        return "the PE headers (optional header and section table) run into the certificate table";
    }
    return "unknown status";
}

StampStatus StampInstallTag(std::vector<std::uint8_t>& image, const std::string& text) {
    if (text.size() > kInstallTagMaxTextLength) {
        return StampStatus::kTextTooLong;
    }
    const std::optional<PeHeaders> headers = FindPeHeaders(image);
    if (!headers) {
        return StampStatus::kNotPe32;
    }
    const std::size_t peOffset = headers->peOffset;
    const std::size_t size = image.size();
    const std::size_t tableOffset = Read32(image, peOffset + headers->certificateField);
    const std::size_t tableSize = Read32(image, peOffset + headers->certificateField + 4);
    if (tableOffset == 0 || tableSize == 0) {
        return StampStatus::kNoCertificateTable;
    }
    if (tableOffset > size || size - tableOffset != tableSize) {
        return StampStatus::kTableNotAtEnd;
    }
    // Shortening the table must not cut the headers.
    if (headers->headersEnd > tableOffset) {
        return StampStatus::kHeadersInTable;
    }
    if (tableSize < kDerContentOffset || image[tableOffset + kDerTagField] != kDerSequence ||
        image[tableOffset + kDerLengthFormField] != kDerTwoByteLength) {
        return StampStatus::kNotDerSequence;
    }
    const std::size_t derLength =
        static_cast<std::size_t>(image[tableOffset + kDerLengthField]) << 8 | image[tableOffset + kDerLengthField + 1];
    const std::size_t signatureEnd = tableOffset + kDerContentOffset + derLength;
    const std::size_t entryLength = Read32(image, tableOffset + kCertificateLengthField);
    if (entryLength < kDerContentOffset + derLength || entryLength > tableSize) {
        return StampStatus::kBadEntryLength;
    }

    // After the signature: zero padding, and at most one tag where the reader looks for it.
    const std::size_t tagOffset = tableOffset + InstallTagOffsetInEntry(derLength);
    std::size_t oldTagEnd = tagOffset;
    if (Fits(size, tagOffset, sizeof kInstallTagMagic) &&
        std::memcmp(image.data() + tagOffset, kInstallTagMagic, sizeof kInstallTagMagic) == 0) {
        const std::optional<InstallTagLocation> old = LocateInstallTag(image.data(), size);
        if (!old) {
            return StampStatus::kUnexpectedData;
        }
        oldTagEnd = old->textOffset + old->textLength;
    }
    if (!AllZero(image, signatureEnd, std::min(tagOffset, size)) || !AllZero(image, oldTagEnd, size)) {
        return StampStatus::kUnexpectedData;
    }

    image.resize(tagOffset);
    image.insert(image.end(), std::begin(kInstallTagMagic), std::end(kInstallTagMagic));
    image.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    image.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
    if (text.empty()) {
        // The first length 0 makes the reader take the next two bytes as the length: write them.
        image.insert(image.end(), 2, 0);
    }
    image.insert(image.end(), text.begin(), text.end());
    const std::size_t newTableSize =
        (image.size() - tableOffset + kCertificateAlignment - 1) & ~(kCertificateAlignment - 1);
    image.resize(tableOffset + newTableSize);

    Write32(image, tableOffset + kCertificateLengthField, static_cast<std::uint32_t>(newTableSize));
    Write32(image, peOffset + headers->certificateField + 4, static_cast<std::uint32_t>(newTableSize));
    const std::size_t checksumOffset = peOffset + kPeChecksumField;
    Write32(image, checksumOffset, ComputePeChecksum(image.data(), image.size(), checksumOffset));
    return StampStatus::kStamped;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (error || !in) {
        return false;
    }
    // Room for the largest tag and its padding beyond the file, so that stamping never moves the whole image.
    bytes.reserve(static_cast<std::size_t>(size) + kInstallTagAlternateTextOffset + 65535 + 8);
    bytes.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<std::uintmax_t>(in.gcount()) == size && in.peek() == std::char_traits<char>::eof();
}

StampStatus StampFile(const std::string& inputPath, const std::string& outputPath, const std::string& text,
                      std::string& message) {
    // Refused from its size alone, before a byte is read: the installer reads no tag from a larger file.
    std::error_code sizeError;
    const std::uintmax_t inputSize = std::filesystem::file_size(inputPath, sizeError);
    if (!sizeError && inputSize > kStampFileSizeLimit) {
        message = inputPath + ": file too large: " + std::to_string(inputSize) + " bytes (at most " +
                  std::to_string(kStampFileSizeLimit) + "; the installer reads no tag from a larger file)";
        return StampStatus::kFileError;
    }
    std::vector<std::uint8_t> image;
    if (!ReadWholeFile(inputPath, image)) {
        message = "cannot read " + inputPath;
        return StampStatus::kFileError;
    }
    const StampStatus status = StampInstallTag(image, text);
    if (status != StampStatus::kStamped) {
        message = inputPath + ": " + DescribeStampStatus(status);
        return status;
    }

    // Write beside the output and rename over it, so that a failure leaves the output (or the input) as it was.
    namespace fs = std::filesystem;
    const std::string temporaryPath = outputPath + ".stamping";
    {
        std::ofstream out(temporaryPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporaryPath, ignored);
            message = "cannot write " + temporaryPath;
            return StampStatus::kFileError;
        }
    }
    std::error_code error;
    const fs::perms permissions = fs::status(inputPath, error).permissions();
    if (!error) {
        fs::permissions(temporaryPath, permissions, error);
    }
    fs::rename(temporaryPath, outputPath, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporaryPath, ignored);
        message = "cannot replace " + outputPath + ": " + error.message();
        return StampStatus::kFileError;
    }
    return StampStatus::kStamped;
}
