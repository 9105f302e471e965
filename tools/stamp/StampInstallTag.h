// Stamping an install tag into a signed PE32 file: the checks, the rewrite of the certificate table, the file steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Outcome of a stamping step; the values are the stamping tool's exit codes.
enum class StampStatus : int {
    kStamped = 0,
    kNoTag = 1,              // reading: the file holds no tag
    kUsage = 2,              // the command line is wrong
    kFileError = 3,          // a file cannot be read or written
    kNotPe32 = 4,            // no MZ/PE headers, neither a PE32 nor a PE32+ optional header, or no security entry
    kNoCertificateTable = 5, // the security directory is empty: the file is not signed
    kNotDerSequence = 6,     // the first certificate entry does not hold 0x30 0x82 (a SEQUENCE with two length bytes)
    kTableNotAtEnd = 7,      // the certificate table does not end where the file ends
    kTextTooLong = 8,        // the text has more than 65,535 bytes
    kUnexpectedData = 9,     // the table holds more after the signature than zero padding and one tag
    kBadEntryLength = 10,    // the entry's dwLength does not cover its signature, or exceeds the table
    kHeadersInTable = 11,    // the optional header or the section table reaches into the certificate table
};

// One line saying what the status means, for the tool's messages.
const char* DescribeStampStatus(StampStatus status);

// Writes "Zact", the text's length (16-bit big-endian) and the text at the first 8-byte boundary after the DER
// signature of the first certificate entry ("Zact" and four zero bytes for an empty text), replacing a tag that is
// already there and dropping the table's zero padding. Then pads the table with zeros to a multiple of 8, sets the
// entry's dwLength and the security directory's size to the table's new size, and recomputes the PE checksum.
// On any status but kStamped the image is unchanged.
StampStatus StampInstallTag(std::vector<std::uint8_t>& image, const std::string& text);

// Reads the whole file at `path` into `bytes`; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes);

// The largest file the stamper takes: 2 GiB - 1 bytes.
constexpr std::uintmax_t kStampFileSizeLimit = 0x7FFFFFFF;

// Stamps the file at `inputPath` and writes the result to `outputPath` (through a temporary file in the same
// directory that replaces it, with the input's permissions); `outputPath` may be `inputPath` itself.
// The input file is modified only when it is also the output. Error text goes to `message`. An input larger than
// kStampFileSizeLimit is refused (kFileError) without being read.
StampStatus StampFile(const std::string& inputPath, const std::string& outputPath, const std::string& text,
                      std::string& message);
