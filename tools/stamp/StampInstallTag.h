// Stamping an install tag into a signed PE32 or PE32+ file: the stamping library's plan, executed in memory or into
// a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stamping/Stamping.h"
#include "tools/cli/ToolFiles.h"

// Writes "Zact", the text's length (16-bit big-endian) and the text at the first 8-byte boundary after the DER
// signature of the first certificate entry ("Zact" and four zero bytes for an empty text), replacing a tag that is
// already there and dropping the table's zero padding. Then pads the table with zeros to a multiple of 8, sets the
// entry's dwLength and the security directory's size to the table's new size, and updates the PE checksum from the
// changed words (the stamping plan, executed in memory). Returns ZELVOR_OK or the plan's refusal; on a refusal the
// image is unchanged.
ZelvorStatus StampInstallTag(std::vector<std::uint8_t>& image, const std::string& text);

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
// certificate table, and executes the stamping plan into an exclusive temporary file beside the output
// (StampToFile: the unchanged ranges copied inside the kernel, the changed bytes written, nothing read back),
// flushes it and renames it over the output with the input's mode. In place the new file also keeps the input's owner,
// group and extended attributes, or nothing is replaced. Refuses before writing anything an input over 2 GiB - 1
// bytes, a directory, an output that is read-only or a directory, and in place a file with more than one hard link
// (its other links would keep the unstamped bytes) or one whose owner and group this user cannot give a file to.
// Fails, replacing nothing, when the input changed while it was read (written, truncated, its attributes changed,
// or removed) or, in place, when its path no longer names it right before the rename. `text` is UTF-8; it is checked as
// the stub would check it on a machine whose ANSI code page is `codePage` (0: printable ASCII only) and stamped as that
// code page's bytes (zelvor_check_tag_text). A text the stub would refuse is refused before the file is read.
// Returns ZELVOR_OK, a refusal of the text or the plan, or ZELVOR_FILE_ERROR; `fault` then says what failed.
ZelvorStatus StampFile(const std::string& inputPath, const std::string& outputPath, const std::string& text,
                       FileFault& fault, StampReport& report, unsigned codePage = 0);

// The ANSI code pages --code-page takes, as a sentence's list: "874, 932, ..., 1250 to 1258".
std::string CodePageList();
