// Stamping an install tag into a signed PE32 or PE32+ file: the stamping plan, executed in memory or into a file.
#include "tools/stamp/StampInstallTag.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "handoff/CheckTagText.h"
#include "handoff/TagTextCheck.h"
#include "pe/InstallTagLayout.h"
#include "tools/cli/ToolCommand.h"

StampStatus StampStatusOf(ZelvorStampStatus status) {
    switch (status) {
    case ZELVOR_STAMP_OK:
        return StampStatus::kStamped;
    case ZELVOR_STAMP_NOT_PE:
        return StampStatus::kNotPe32;
    case ZELVOR_STAMP_NOT_SIGNED:
        return StampStatus::kNoCertificateTable;
    case ZELVOR_STAMP_TABLE_NOT_AT_END:
        return StampStatus::kTableNotAtEnd;
    case ZELVOR_STAMP_TABLE_IN_HEADERS:
        return StampStatus::kHeadersInTable;
    case ZELVOR_STAMP_TABLE_IN_SECTION:
        return StampStatus::kTableInSection;
    case ZELVOR_STAMP_TABLE_NOT_ALIGNED:
        return StampStatus::kTableNotAligned;
    case ZELVOR_STAMP_TABLE_TOO_LARGE:
        return StampStatus::kTableTooLarge;
    case ZELVOR_STAMP_NOT_DER_SEQUENCE:
        return StampStatus::kNotDerSequence;
    case ZELVOR_STAMP_BAD_ENTRY_LENGTH:
        return StampStatus::kBadEntryLength;
    case ZELVOR_STAMP_UNEXPECTED_DATA:
        return StampStatus::kUnexpectedData;
    case ZELVOR_STAMP_TEXT_TOO_LONG:
        return StampStatus::kTextTooLong;
    case ZELVOR_STAMP_BAD_CHECKSUM:
        return StampStatus::kBadChecksum;
    case ZELVOR_STAMP_OUTPUT_TOO_LARGE:
        return StampStatus::kOutputTooLarge;
    default:
        return StampStatus::kBadArgument;
    }
}

const char* DescribeStampStatus(StampStatus status) {
    switch (status) {
    case StampStatus::kStamped:
        return zelvor_stamp_status_text(ZELVOR_STAMP_OK);
    case StampStatus::kFileError:
        return "a file cannot be read or written";
    case StampStatus::kNotPe32:
        return zelvor_stamp_status_text(ZELVOR_STAMP_NOT_PE);
    case StampStatus::kNoCertificateTable:
        return zelvor_stamp_status_text(ZELVOR_STAMP_NOT_SIGNED);
    case StampStatus::kNotDerSequence:
        return zelvor_stamp_status_text(ZELVOR_STAMP_NOT_DER_SEQUENCE);
    case StampStatus::kTableNotAtEnd:
        return zelvor_stamp_status_text(ZELVOR_STAMP_TABLE_NOT_AT_END);
    case StampStatus::kTextTooLong:
        return zelvor_stamp_status_text(ZELVOR_STAMP_TEXT_TOO_LONG);
    case StampStatus::kUnexpectedData:
        return zelvor_stamp_status_text(ZELVOR_STAMP_UNEXPECTED_DATA);
    case StampStatus::kBadEntryLength:
        return zelvor_stamp_status_text(ZELVOR_STAMP_BAD_ENTRY_LENGTH);
    case StampStatus::kHeadersInTable:
        return zelvor_stamp_status_text(ZELVOR_STAMP_TABLE_IN_HEADERS);
    case StampStatus::kUnsafeText:
        return "the text holds what the stub refuses in a tag: a double quote, a control character, or a word "
               "beginning with '-' or '/'";
    case StampStatus::kTableTooLarge:
        return zelvor_stamp_status_text(ZELVOR_STAMP_TABLE_TOO_LARGE);
    case StampStatus::kTableInSection:
        return zelvor_stamp_status_text(ZELVOR_STAMP_TABLE_IN_SECTION);
    case StampStatus::kTableNotAligned:
        return zelvor_stamp_status_text(ZELVOR_STAMP_TABLE_NOT_ALIGNED);
    case StampStatus::kBadChecksum:
        return zelvor_stamp_status_text(ZELVOR_STAMP_BAD_CHECKSUM);
    case StampStatus::kOutputTooLarge:
        return zelvor_stamp_status_text(ZELVOR_STAMP_OUTPUT_TOO_LARGE);
    case StampStatus::kBadArgument:
        return zelvor_stamp_status_text(ZELVOR_STAMP_BAD_ARGUMENT);
    }
    return "unknown status";
}

StampStatus StampInstallTag(std::vector<std::uint8_t>& image, const std::string& text) {
    if (text.size() > kInstallTagMaxTextLength) {
        return StampStatus::kTextTooLong;
    }
    ZelvorCertificateTable table;
    const ZelvorStampStatus found = zelvor_stamp_find_table(
        image.data(), std::min<std::size_t>(image.size(), kStampHeadSize), image.size(), &table);
    if (found != ZELVOR_STAMP_OK) {
        return StampStatusOf(found);
    }
    std::vector<std::uint8_t> tail(ZELVOR_STAMP_TAIL_CAPACITY(text.size()));
    ZelvorStampPlan plan;
    const ZelvorStampStatus planned = zelvor_stamp_plan(&table, image.data() + table.offset, text.data(), text.size(),
                                                        tail.data(), tail.size(), &plan);
    if (planned != ZELVOR_STAMP_OK) {
        return StampStatusOf(planned);
    }
    // The pieces in order; each copied range lies at its own place, before every changed byte that follows it.
    std::vector<std::uint8_t> stamped;
    stamped.reserve(static_cast<std::size_t>(plan.outputSize));
    for (std::size_t i = 0; i < plan.pieceCount; ++i) {
        const ZelvorStampPiece& piece = plan.pieces[i];
        const std::uint8_t* from = piece.bytes != nullptr ? piece.bytes : image.data() + piece.sourceOffset;
        stamped.insert(stamped.end(), from, from + piece.length);
    }
    image.swap(stamped);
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

// A file system that shares extents (XFS with reflink, Btrfs) shares whole blocks only, between offsets that are
// multiples of its block size; a copy between any other offsets copies the bytes. The stamped file holds the signed
// file's bytes at their own offsets up to the first piece that moves, but for a few changed fields: those bytes, up
// to the last boundary of kShareableBlock before that piece, are copied in one piece from offset 0, and the changed
// fields among them written over the copy afterwards (the file system then copies the one block they lie in).
// 64 KiB is a multiple of every block size these file systems use on this platform.
constexpr std::uint64_t kShareableBlock = 65536;

// The length of that prefix: a multiple of kShareableBlock within the signed file (0 where there is none).
std::uint64_t ShareablePrefix(const ZelvorStampPlan& plan, std::uint64_t inputSize) {
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < plan.pieceCount; ++i) {
        const ZelvorStampPiece& piece = plan.pieces[i];
        if (piece.bytes == nullptr && piece.sourceOffset != at) {
            break;
        }
        at += piece.length;
    }
    return std::min(at, inputSize) / kShareableBlock * kShareableBlock;
}

// Writes the plan's pieces into `output`: the shareable prefix first, in one copy, then the changed bytes that lie
// in it at their offsets, then every byte after it in order. One pass; nothing is read back.
bool ExecutePlan(const ZelvorStampPlan& plan, const InputFile& input, const std::string& inputPath,
                 std::uint64_t inputSize, OutputFile& output, FileFault& fault) {
    const std::uint64_t prefix = ShareablePrefix(plan, inputSize);
    if (prefix > 0 && !output.CopyFrom(input, inputPath, 0, prefix, fault)) {
        return false;
    }
    std::uint64_t at = 0; // the piece's offset in the stamped file
    for (std::size_t i = 0; i < plan.pieceCount; ++i) {
        const ZelvorStampPiece& piece = plan.pieces[i];
        const std::uint64_t begin = at;
        at += piece.length;
        // The part inside the prefix: copied already, or changed bytes written over the copy.
        const std::uint64_t inside = begin < prefix ? std::min(piece.length, prefix - begin) : 0;
        if (inside > 0 && piece.bytes != nullptr &&
            !output.WriteAt(begin, piece.bytes, static_cast<std::size_t>(inside), fault)) {
            return false;
        }
        const std::uint64_t rest = piece.length - inside;
        if (rest == 0) {
            continue;
        }
        const bool written = piece.bytes != nullptr
                                 ? output.Write(piece.bytes + inside, static_cast<std::size_t>(rest), fault)
                                 : output.CopyFrom(input, inputPath, piece.sourceOffset + inside, rest, fault);
        if (!written) {
            return false;
        }
    }
    return true;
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
    ZelvorCertificateTable table;
    const ZelvorStampStatus found = zelvor_stamp_find_table(head.data(), head.size(), input.size, &table);
    if (found != ZELVOR_STAMP_OK) {
        fault = {"cannot stamp", inputPath, DescribeStampStatus(StampStatusOf(found))};
        return StampStatusOf(found);
    }
    std::vector<std::uint8_t> tableBytes(static_cast<std::size_t>(table.size));
    if (!ReadFileAt(input, inputPath, table.offset, tableBytes.data(), tableBytes.size(), fault)) {
        return StampStatus::kFileError;
    }
    std::vector<std::uint8_t> tail(ZELVOR_STAMP_TAIL_CAPACITY(text.size()));
    ZelvorStampPlan plan;
    const StampStatus status = StampStatusOf(
        zelvor_stamp_plan(&table, tableBytes.data(), text.data(), text.size(), tail.data(), tail.size(), &plan));
    if (status != StampStatus::kStamped) {
        fault = {"cannot stamp", inputPath, DescribeStampStatus(status)};
        return status;
    }
    if (!CheckReplaceableOutput(target, fault)) {
        return StampStatus::kFileError;
    }
    OutputFile output;
    if (!output.Create(target, fault)) {
        return StampStatus::kFileError;
    }
    if (!ExecutePlan(plan, input, inputPath, input.size, output, fault)) {
        return StampStatus::kFileError;
    }
    if (!output.Commit(input.mode, fault)) {
        return StampStatus::kFileError;
    }
    report.outputPath = target;
    report.textLength = text.size();
    report.tagOffset = static_cast<std::size_t>(plan.tagOffset);
    report.tableSize = plan.tableSize;
    report.outputSize = plan.outputSize;
    return StampStatus::kStamped;
}
