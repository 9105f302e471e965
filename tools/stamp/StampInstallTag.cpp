// Stamping an install tag into a signed PE32 or PE32+ file.
#include "tools/stamp/StampInstallTag.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "handoff/CheckTagText.h"
#include "handoff/TagTextCheck.h"
#include "handoff/InstallTag.h"
#include "handoff/InstallTagLayout.h"
#include "tools/cli/ToolCommand.h"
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

std::uint32_t Read16(const std::uint8_t* bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8;
}

std::uint32_t Read32(const std::uint8_t* bytes, std::size_t offset) {
    return Read16(bytes, offset) | Read16(bytes, offset + 2) << 16;
}

void Write32(std::uint8_t* bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

bool AllZero(const std::uint8_t* bytes, std::size_t begin, std::size_t end) {
    return begin >= end || std::all_of(bytes + begin, bytes + end, [](std::uint8_t byte) { return byte == 0; });
}

struct PeHeaders {
    std::size_t peOffset;         // P
    std::size_t certificateField; // from P: the security directory entry
    std::size_t headersEnd;       // the end of the section table
};

// The headers of a PE32 or PE32+ file with a security directory entry, all of them inside the `size` bytes.
std::optional<PeHeaders> FindPeHeaders(const std::uint8_t* image, std::size_t size) {
    if (size < kMinimumTaggedFileSize || std::memcmp(image + kDosMagicOffset, kDosMagic, 2) != 0) {
        return std::nullopt;
    }
    const std::size_t peOffset = Read32(image, kPeOffsetField);
    if (!Fits(size, peOffset, kOptionalHeaderOffset) ||
        std::memcmp(image + peOffset, kPeSignature, sizeof kPeSignature) != 0) {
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

// The end of a tag at `tag` within the `size` bytes of the table, or none when its text runs past them.
std::optional<std::size_t> TagEnd(const std::uint8_t* table, std::size_t size, std::size_t tag) {
    if (!Fits(size, tag, kInstallTagTextOffset)) {
        return std::nullopt;
    }
    std::size_t length =
        static_cast<std::size_t>(table[tag + kInstallTagLengthField]) << 8 | table[tag + kInstallTagLengthField + 1];
    std::size_t text = tag + kInstallTagTextOffset;
    if (length == 0) {
        if (!Fits(size, tag, kInstallTagAlternateTextOffset)) {
            return std::nullopt;
        }
        length = static_cast<std::size_t>(table[tag + kInstallTagAlternateLengthField]) << 8 |
                 table[tag + kInstallTagAlternateLengthField + 1];
        text = tag + kInstallTagAlternateTextOffset;
    }
    if (!Fits(size, text, length)) {
        return std::nullopt;
    }
    return text + length;
}

} // namespace

const char* DescribeStampStatus(StampStatus status) {
    switch (status) {
    case StampStatus::kStamped:
        return "stamped";
    case StampStatus::kFileError:
        return "a file cannot be read or written";
    case StampStatus::kNotPe32:
        return "not a PE32 or PE32+ file (MZ and PE headers, an optional header with a security directory entry)";
    case StampStatus::kNoCertificateTable:
        return "not signed (no certificate table): sign it first, then stamp";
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
    case StampStatus::kUnsafeText:
        return "the text holds what the stub refuses in a tag: a double quote, a control character, or a word "
               "beginning with '-' or '/'";
    case StampStatus::kTableTooLarge:
        return "the certificate table is larger than 16 MiB";
    }
    return "unknown status";
}

StampStatus FindCertificateTable(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize,
                                 CertificateTable& table) {
    const std::optional<PeHeaders> headers = FindPeHeaders(head, headSize);
    if (!headers) {
        return StampStatus::kNotPe32;
    }
    table.peOffset = headers->peOffset;
    table.certificateField = headers->certificateField;
    table.offset = Read32(head, headers->peOffset + headers->certificateField);
    table.size = Read32(head, headers->peOffset + headers->certificateField + 4);
    if (table.offset == 0 || table.size == 0) {
        return StampStatus::kNoCertificateTable;
    }
    if (table.offset > fileSize || fileSize - table.offset != table.size) {
        return StampStatus::kTableNotAtEnd;
    }
    // Shortening the table must not cut the headers.
    if (headers->headersEnd > table.offset) {
        return StampStatus::kHeadersInTable;
    }
    if (table.size > kStampTableSizeLimit) {
        return StampStatus::kTableTooLarge;
    }
    return StampStatus::kStamped;
}

StampStatus PlanInstallTagStamp(const CertificateTable& table, const std::uint8_t* tableBytes, const std::string& text,
                                StampPlan& plan) {
    if (text.size() > kInstallTagMaxTextLength) {
        return StampStatus::kTextTooLong;
    }
    const std::size_t size = table.size;
    if (size < kDerContentOffset || tableBytes[kDerTagField] != kDerSequence ||
        tableBytes[kDerLengthFormField] != kDerTwoByteLength) {
        return StampStatus::kNotDerSequence;
    }
    const std::size_t derLength =
        static_cast<std::size_t>(tableBytes[kDerLengthField]) << 8 | tableBytes[kDerLengthField + 1];
    const std::size_t signatureEnd = kDerContentOffset + derLength;
    const std::size_t entryLength = Read32(tableBytes, kCertificateLengthField);
    if (entryLength < signatureEnd || entryLength > size) {
        return StampStatus::kBadEntryLength;
    }

    // After the signature: zero padding, and at most one tag where the reader looks for it.
    const std::size_t tag = InstallTagOffsetInEntry(derLength);
    std::size_t oldTagEnd = tag;
    if (Fits(size, tag, sizeof kInstallTagMagic) &&
        std::memcmp(tableBytes + tag, kInstallTagMagic, sizeof kInstallTagMagic) == 0) {
        const std::optional<std::size_t> end = TagEnd(tableBytes, size, tag);
        if (!end) {
            return StampStatus::kUnexpectedData;
        }
        oldTagEnd = *end;
    }
    if (!AllZero(tableBytes, signatureEnd, std::min(tag, size)) || !AllZero(tableBytes, oldTagEnd, size)) {
        return StampStatus::kUnexpectedData;
    }

    plan = StampPlan{};
    plan.keep = table.offset + tag;
    plan.tagOffset = plan.keep;
    plan.tail.assign(std::begin(kInstallTagMagic), std::end(kInstallTagMagic));
    plan.tail.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    plan.tail.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
    if (text.empty()) {
        // The first length 0 makes the reader take the next two bytes as the length: write them.
        plan.tail.insert(plan.tail.end(), 2, 0);
    }
    plan.tail.insert(plan.tail.end(), text.begin(), text.end());
    const std::size_t unpadded = tag + plan.tail.size();
    const std::size_t newTableSize = (unpadded + kCertificateAlignment - 1) & ~(kCertificateAlignment - 1);
    plan.tail.resize(plan.tail.size() + (newTableSize - unpadded), 0);
    plan.tableSize = static_cast<std::uint32_t>(newTableSize);
    plan.dwLengthOffset = table.offset + kCertificateLengthField;
    plan.directorySizeOffset = table.peOffset + table.certificateField + 4;
    plan.checksumOffset = table.peOffset + kPeChecksumField;
    return StampStatus::kStamped;
}

StampStatus StampInstallTag(std::vector<std::uint8_t>& image, const std::string& text) {
    if (text.size() > kInstallTagMaxTextLength) {
        return StampStatus::kTextTooLong;
    }
    CertificateTable table;
    StampStatus status = FindCertificateTable(image.data(), image.size(), image.size(), table);
    if (status != StampStatus::kStamped) {
        return status;
    }
    StampPlan plan;
    status = PlanInstallTagStamp(table, image.data() + table.offset, text, plan);
    if (status != StampStatus::kStamped) {
        return status;
    }
    image.resize(plan.keep);
    image.insert(image.end(), plan.tail.begin(), plan.tail.end());
    Write32(image.data(), plan.dwLengthOffset, plan.tableSize);
    Write32(image.data(), plan.directorySizeOffset, plan.tableSize);
    Write32(image.data(), plan.checksumOffset, ComputePeChecksum(image.data(), image.size(), plan.checksumOffset));
    return StampStatus::kStamped;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    InputFile file;
    FileFault fault;
    if (!OpenInputFile(path, kToolFileSizeLimit, "cannot read", file, fault)) {
        return false;
    }
    // Room for the largest tag and its padding beyond the file, so that stamping never moves the whole image.
    bytes.reserve(static_cast<std::size_t>(file.size) + kInstallTagAlternateTextOffset + 65535 + 8);
    return ReadWholeInput(file, path, bytes, fault);
}

namespace {

// One line on a refused text: the character, where it lies, and what to do about it.
std::string DescribeTagTextVerdict(const ZelvorTagTextVerdict& verdict, unsigned codePage) {
    char character[16];
    std::snprintf(character, sizeof character, "U+%04X", static_cast<unsigned>(verdict.character));
    switch (static_cast<TagTextFault>(verdict.fault)) {
    case TagTextFault::kNotUtf8:
        std::snprintf(character, sizeof character, "0x%02X", static_cast<unsigned>(verdict.character));
        return std::string("the text is not UTF-8: byte ") + character + " at character " +
               std::to_string(verdict.position);
    case TagTextFault::kUnknownCodePage:
        return "code page " + std::to_string(codePage) +
               " is no ANSI code page this tool knows (--code-page: 874, 932, 936, 949, 950, 1250 to 1258)";
    case TagTextFault::kNotInCodePage:
        return std::string("the text holds ") + character + " at character " + std::to_string(verdict.position) +
               " (counted from 0, after decoding), which " +
               (codePage == 0 ? std::string("needs --code-page N, the ANSI code page of the machines the download "
                                            "is for, that holds it exactly")
                              : "code page " + std::to_string(codePage) +
                                    " does not hold exactly (--code-page): a child would get a best fit");
    default:
        return std::string("the text holds ") + zelvor_tag_fault_text(verdict.fault) + " (" + character +
               " at character " + std::to_string(verdict.position) + ", after decoding); the stub refuses such a tag";
    }
}

} // namespace

StampStatus StampFile(const std::string& inputPath, const std::string& outputPath, const std::string& typedText,
                      FileFault& fault, StampReport& report, unsigned codePage) {
    const bool inPlace = inputPath == outputPath;
    if (typedText.size() > kInstallTagMaxTextLength) {
        fault = {"cannot stamp", inputPath, DescribeStampStatus(StampStatus::kTextTooLong)};
        return StampStatus::kTextTooLong;
    }
    std::string text(typedText.size(), '\0'); // the bytes to stamp: the text in the code page
    std::size_t textLength = 0;
    const ZelvorTagTextVerdict verdict =
        zelvor_check_tag_text(typedText.data(), typedText.size(), codePage, &text[0], text.size(), &textLength);
    if (verdict.fault != 0) {
        fault = {"cannot stamp", inputPath, DescribeTagTextVerdict(verdict, codePage)};
        return StampStatus::kUnsafeText;
    }
    text.resize(textLength);
    std::string target = outputPath;
    if (inPlace && !ResolveLinks(inputPath, target, fault)) {
        return StampStatus::kFileError;
    }
    InputFile input;
    if (!OpenInputFile(inPlace ? target : inputPath, kToolFileSizeLimit, "cannot read", input, fault)) {
        fault.path = inputPath;
        return StampStatus::kFileError;
    }
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(input.size, kStampHeadSize)));
    if (!ReadFileAt(input, inputPath, 0, head.data(), head.size(), fault)) {
        return StampStatus::kFileError;
    }
    CertificateTable table;
    StampStatus status = FindCertificateTable(head.data(), head.size(), input.size, table);
    std::vector<std::uint8_t> tableBytes;
    if (status == StampStatus::kStamped) {
        tableBytes.resize(table.size);
        if (!ReadFileAt(input, inputPath, table.offset, tableBytes.data(), tableBytes.size(), fault)) {
            return StampStatus::kFileError;
        }
        StampPlan plan;
        status = PlanInstallTagStamp(table, tableBytes.data(), text, plan);
        if (status == StampStatus::kStamped) {
            if (!CheckReplaceableOutput(target, fault)) {
                return StampStatus::kFileError;
            }
            OutputFile output;
            if (!output.Create(target, fault) || !output.CopyFrom(input, inputPath, 0, plan.keep, fault) ||
                !output.Write(plan.tail.data(), plan.tail.size(), fault)) {
                return StampStatus::kFileError;
            }
            std::uint8_t field[4];
            Write32(field, 0, plan.tableSize);
            const std::uint8_t zero[4] = {0, 0, 0, 0};
            if (!output.WriteAt(plan.dwLengthOffset, field, 4, fault) ||
                !output.WriteAt(plan.directorySizeOffset, field, 4, fault) ||
                !output.WriteAt(plan.checksumOffset, zero, 4, fault)) {
                return StampStatus::kFileError;
            }
            // The checksum over what was written, read back in pieces.
            const std::uint64_t outputSize = plan.keep + plan.tail.size();
            PeChecksumAccumulator checksum(plan.checksumOffset);
            std::vector<std::uint8_t> piece(1u << 20);
            for (std::uint64_t offset = 0; offset < outputSize;) {
                const std::size_t length =
                    static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), outputSize - offset));
                const ssize_t got = ::pread(output.Fd(), piece.data(), length, static_cast<off_t>(offset));
                if (got <= 0) {
                    fault = {"cannot read back the output", target, got < 0 ? SystemReason(errno) : "short read"};
                    return StampStatus::kFileError;
                }
                checksum.Add(piece.data(), static_cast<std::size_t>(got));
                offset += static_cast<std::uint64_t>(got);
            }
            Write32(field, 0, checksum.Finish());
            if (!output.WriteAt(plan.checksumOffset, field, 4, fault) || !output.Commit(input.mode, fault)) {
                return StampStatus::kFileError;
            }
            report.outputPath = target;
            report.textLength = text.size();
            report.tagOffset = plan.tagOffset;
            report.tableSize = plan.tableSize;
            report.outputSize = outputSize;
            return StampStatus::kStamped;
        }
    }
    fault = {"cannot stamp", inputPath, DescribeStampStatus(status)};
    return status;
}
