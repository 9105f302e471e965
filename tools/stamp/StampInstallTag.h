// Stamping an install tag into a signed PE32 file: the checks, the rewrite of the certificate table, the file steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/StampPlan.h"
#include "tools/cli/ToolFiles.h"

// Outcome of a stamping step. The tool turns kNoCertificateTable into its "not signed" exit code and every other
// refusal into a failure; the values are not exit codes.
enum class StampStatus : int {
    kStamped = 0,
    kFileError = 3,          // a file cannot be read or written
    kNotPe32 = 4,            // no MZ/PE headers, neither a PE32 nor a PE32+ optional header, or no security entry
    kNoCertificateTable = 5, // the security directory is empty: the file is not signed
    kNotDerSequence = 6,     // the first certificate entry does not hold 0x30 0x82 (a SEQUENCE with two length bytes)
    kTableNotAtEnd = 7,      // the certificate table does not end where the file ends
    kTextTooLong = 8,        // the text has more than 65,535 bytes
    kUnexpectedData = 9,     // the table holds more after the signature than zero padding and one tag
    kBadEntryLength = 10,    // the entry's dwLength does not cover its signature, or exceeds the table
    kHeadersInTable = 11,    // the optional header or the section table reaches into the certificate table
    kUnsafeText = 12,        // the text (decoded, when escaped) breaks the install tag's rule (CheckTagText)
    kTableTooLarge = 13,     // the certificate table is larger than kStampTableSizeLimit
    kTableInSection = 14,    // the certificate table overlaps a section's file data
    kTableNotAligned = 15,   // the certificate table's size is not a multiple of 8
    kBadChecksum = 16,       // the CheckSum is neither 0 nor a checksum any file of the size can have
    kOutputTooLarge = 17,    // the stamped file would be larger than the installer can read
    kBadArgument = 18,       // the stamping plan refused its arguments (a fault of ours)
};

// The stamper reads the certificate table into memory, and nothing else beyond the headers: the table holds the
// signatures (a few kilobytes, tens with nested ones) and at most one tag.
constexpr std::size_t kStampTableSizeLimit = ZELVOR_STAMP_TABLE_LIMIT;
// The PE headers it reads lie in the file's first bytes.
constexpr std::size_t kStampHeadSize = ZELVOR_STAMP_HEAD_SIZE;

// The status for one of the stamping plan's.
StampStatus StampStatusOf(ZelvorStampStatus status);

// One line saying what the status means, for the tool's messages.
const char* DescribeStampStatus(StampStatus status);

// Writes "Zact", the text's length (16-bit big-endian) and the text at the first 8-byte boundary after the DER
// signature of the first certificate entry ("Zact" and four zero bytes for an empty text), replacing a tag that is
// already there and dropping the table's zero padding. Then pads the table with zeros to a multiple of 8, sets the
// entry's dwLength and the security directory's size to the table's new size, and updates the PE checksum from the
// changed words (the stamping plan, executed in memory). On any status but kStamped the image is unchanged.
StampStatus StampInstallTag(std::vector<std::uint8_t>& image, const std::string& text);

// Reads the whole file at `path` into `bytes` (with room for a tag behind it); false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes);

// What StampFile did, for the tool's report.
struct StampReport {
    std::string outputPath; // the file written (for --in-place, the file behind any links)
    std::size_t textLength = 0;
    std::size_t tagOffset = 0;
    std::uint32_t tableSize = 0;
    std::uint64_t outputSize = 0;
};

// Stamps the file at `inputPath` into `outputPath`, which may be `inputPath` itself (then any symbolic links are
// resolved and the file behind them is changed). Never holds or reads the whole image: it reads the headers and the
// certificate table, and executes the stamping plan into an exclusive temporary file beside the output (the
// unchanged ranges copied inside the kernel, the changed bytes written, nothing read back), flushes it and renames it
// over the output with the input's mode. Refuses
// before writing anything an input over 2 GiB - 1 bytes, a directory, and an output that is read-only or a directory.
// `text` is UTF-8; it is checked as the stub would check it on a machine whose ANSI code page is `codePage` (0:
// printable ASCII only) and stamped as that code page's bytes (zelvor_check_tag_text). A text the stub would refuse
// is refused before the file is read. On failure `fault` says what failed; the status is then kFileError or the
// refusal.
StampStatus StampFile(const std::string& inputPath, const std::string& outputPath, const std::string& text,
                      FileFault& fault, StampReport& report, unsigned codePage = 0);
