// Stamping an install tag into a signed PE32 or PE32+ file: the stamping plan, executed in memory or into a file.
#include "tools/stamp/StampInstallTag.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pe/InstallTagLayout.h"
#include "stamping/StampToFile.h"
#include "tools/cli/ToolCommand.h"

namespace {

// The stamping plan's pieces into an image in memory.
class MemoryOutput : public StampOutput {
  public:
    // Both references are held, not copied: the source and output vectors must outlive this
    // object. CopyFrom and Write append; WriteAt overwrites bytes that were already appended.
    MemoryOutput(const std::vector<std::uint8_t>& source, std::vector<std::uint8_t>& output)
        : source_(source), output_(output) {}
    bool CopyFrom(std::uint64_t sourceOffset, std::uint64_t length) override {
        // No bounds check: the plan must only name ranges inside the source image.
        const auto from = source_.begin() + static_cast<std::ptrdiff_t>(sourceOffset);
        output_.insert(output_.end(), from, from + static_cast<std::ptrdiff_t>(length));
        return true;
    }
    bool Write(const std::uint8_t* bytes, std::size_t length) override {
        output_.insert(output_.end(), bytes, bytes + length);
        return true;
    }
    bool WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) override {
        // The output is not grown here, so offset + length must lie within bytes already appended.
        std::copy(bytes, bytes + length, output_.begin() + static_cast<std::ptrdiff_t>(offset));
        return true;
    }

  private:
    const std::vector<std::uint8_t>& source_;
    std::vector<std::uint8_t>& output_;
};

// The stamping plan's pieces into the tool's exclusive temporary file; the first failure is kept.
class FileOutput : public StampOutput {
  public:
    // Every piece goes to the same OutputFile with the same FileFault; all four references must
    // outlive this object.
    FileOutput(const InputFile& input, const std::string& inputPath, OutputFile& output, FileFault& fault)
        : input_(input), inputPath_(inputPath), output_(output), fault_(fault) {}
    bool CopyFrom(std::uint64_t sourceOffset, std::uint64_t length) override {
        // Copies a range of the open input file into the output rather than from memory, so the
        // image is never held whole.
        return output_.CopyFrom(input_, inputPath_, sourceOffset, length, fault_);
    }
    bool Write(const std::uint8_t* bytes, std::size_t length) override { return output_.Write(bytes, length, fault_); }
    bool WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) override {
        return output_.WriteAt(offset, bytes, length, fault_);
    }

  private:
    const InputFile& input_;
    const std::string& inputPath_;
    OutputFile& output_;
    FileFault& fault_;
};

} // namespace

ZelvorStatus StampInstallTag(std::vector<std::uint8_t>& image, const std::string& text) {
    // The length is checked before anything else, so the tail buffer below is sized from a bounded
    // length.
    if (text.size() > kInstallTagMaxTextLength) {
        return ZELVOR_STAMP_TEXT_TOO_LONG;
    }
    ZelvorCertificateTable table;
    // At most ZELVOR_STAMP_HEAD_SIZE bytes are passed as the head, together with the full image
    // size. StampFile makes the same call with only the head it read from disk.
    const ZelvorStampStatus found = zelvor_stamp_find_table(
        image.data(), std::min<std::size_t>(image.size(), ZELVOR_STAMP_HEAD_SIZE), image.size(), &table);
    if (found != ZELVOR_STAMP_OK) {
        return found;
    }
    // Sized by ZELVOR_STAMP_TAIL_CAPACITY for this text length; it stays alive until StampToFile
    // below has run.
    std::vector<std::uint8_t> tail(ZELVOR_STAMP_TAIL_CAPACITY(text.size()));
    ZelvorStampPlan plan;
    // In memory, the table's bytes are read straight from the image at the offset the lookup
    // found.
    const ZelvorStampStatus planned = zelvor_stamp_plan(&table, image.data() + table.offset, text.data(), text.size(),
                                                        tail.data(), tail.size(), &plan);
    if (planned != ZELVOR_STAMP_OK) {
        return planned;
    }
    std::vector<std::uint8_t> stamped;
    // Reserving the planned size up front lets the appends in MemoryOutput run without
    // reallocating.
    stamped.reserve(static_cast<std::size_t>(plan.outputSize));
    MemoryOutput output(image, stamped);
    (void)StampToFile(plan, image.size(), output); // memory does not fail
    // The image takes the stamped bytes only here, after the whole plan has run; every earlier
    // return leaves it untouched.
    image.swap(stamped);
    return ZELVOR_OK;
}

// The FileFault is dropped, so callers learn only whether the read worked, not why it failed.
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
std::string DescribeTagVerdict(const ZelvorTagVerdict& verdict, unsigned codePage) {
    char character[16];
    // Formatted as U+XXXX for every case; the not-UTF-8 case overwrites it with the offending raw
    // byte instead.
    std::snprintf(character, sizeof character, "U+%04X", static_cast<unsigned>(verdict.character));
    switch (verdict.status) {
    case ZELVOR_TAG_NOT_UTF8:
        std::snprintf(character, sizeof character, "0x%02X", static_cast<unsigned>(verdict.character));
        return std::string("the text is not UTF-8: byte ") + character + " at character " +
               std::to_string(verdict.position);
    case ZELVOR_TAG_UNKNOWN_CODE_PAGE:
        return "code page " + std::to_string(codePage) +
               " is no ANSI code page this tool knows (--code-page: " + CodePageList() + ")";
    case ZELVOR_TAG_NOT_IN_CODE_PAGE:
        // Code page 0 admits only printable ASCII, so that message asks for --code-page; with a
        // code page given, it warns of the best-fit mapping instead.
        return std::string("the text holds ") + character + " at character " + std::to_string(verdict.position) +
               " (counted from 0, after decoding), which " +
               (codePage == 0 ? std::string("needs --code-page N, the ANSI code page of the machines the download "
                                            "is for, that holds it exactly")
                              : "code page " + std::to_string(codePage) +
                                    " does not hold exactly (--code-page): a child would get a best fit");
    // Any other status is one of the stub's own rules, named by zelvor_status_text.
    default:
        return std::string("the text holds ") + zelvor_status_text(verdict.status) + " (" + character +
               " at character " + std::to_string(verdict.position) + ", after decoding); the stub refuses such a tag";
    }
}

} // namespace

std::string CodePageList() {
    // Runs of consecutive code pages read "1250 to 1258".
    std::string list;
    for (std::size_t i = 0; i < ZELVOR_CODE_PAGE_COUNT;) {
        std::size_t last = i;
        // `last` advances while the next entry is exactly one greater, so [i, last] is one run of
        // consecutive pages.
        while (last + 1 < ZELVOR_CODE_PAGE_COUNT && zelvor_code_pages[last + 1] == zelvor_code_pages[last] + 1) {
            ++last;
        }
        list += (list.empty() ? "" : ", ") + std::to_string(zelvor_code_pages[i]);
        // A run of three or more is written as a range. A run of exactly two is written as two
        // numbers: 949 followed by 950 gives "949, 950", not "949 to 950". A single page adds
        // nothing more.
        if (last > i + 1) {
            list += " to " + std::to_string(zelvor_code_pages[last]);
        } else if (last == i + 1) {
            list += ", " + std::to_string(zelvor_code_pages[last]);
        }
        // The loop resumes past the run, so each page is written once.
        i = last + 1;
    }
    return list;
}

ZelvorStatus StampFile(const std::string& inputPath, const std::string& outputPath, const std::string& typedText,
                       FileFault& fault, StampReport& report, unsigned codePage) {
    // In-place mode is chosen by comparing the strings; Stamp has already refused two different
    // spellings that resolve to the same file.
    const bool inPlace = inputPath == outputPath;
    // Used for refusals of the text or the plan. File errors instead keep the fault that the file
    // helper filled in.
    const auto refuse = [&](ZelvorStatus status, const std::string& reason) {
        fault = {"cannot stamp", inputPath, reason};
        return status;
    };
    if (typedText.size() > kInstallTagMaxTextLength) {
        return refuse(ZELVOR_STAMP_TEXT_TOO_LONG, zelvor_status_text(ZELVOR_STAMP_TEXT_TOO_LONG));
    }
    // The buffer's size is passed as its capacity; textLength gives the count of code-page bytes
    // actually written, and the buffer is then cut to it.
    std::string text(typedText.size(), '\0'); // the bytes to stamp: the text in the code page
    std::size_t textLength = 0;
    const ZelvorTagVerdict verdict =
        zelvor_check_tag_text(typedText.data(), typedText.size(), codePage, &text[0], text.size(), &textLength);
    if (verdict.status != ZELVOR_OK) {
        return refuse(verdict.status, DescribeTagVerdict(verdict, codePage));
    }
    text.resize(textLength);
    std::string target = outputPath;
    // Links are resolved only in place. Otherwise `target` is the output path as given, and the
    // temporary file goes beside it.
    if (inPlace && !ResolveLinks(inputPath, target, fault)) {
        return ZELVOR_FILE_ERROR;
    }
    InputFile input;
    // In place, the resolved file is read, the same one later replaced; either way, the fault
    // names the path as typed.
    if (!OpenInputFile(inPlace ? target : inputPath, kToolFileSizeLimit, "cannot read", input, fault)) {
        fault.path = inputPath;
        return ZELVOR_FILE_ERROR;
    }
    // The head is at most ZELVOR_STAMP_HEAD_SIZE bytes, or the whole file when it is smaller.
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::uint64_t>(input.size, ZELVOR_STAMP_HEAD_SIZE)));
    if (!ReadFileAt(input, inputPath, 0, head.data(), head.size(), fault)) {
        return ZELVOR_FILE_ERROR;
    }
    ZelvorCertificateTable table;
    const ZelvorStampStatus found = zelvor_stamp_find_table(head.data(), head.size(), input.size, &table);
    if (found != ZELVOR_STAMP_OK) {
        return refuse(found, zelvor_status_text(found));
    }
    // Only the certificate table is read. The rest of the image reaches the output through the
    // plan's copies from the open input.
    std::vector<std::uint8_t> tableBytes(static_cast<std::size_t>(table.size));
    if (!ReadFileAt(input, inputPath, table.offset, tableBytes.data(), tableBytes.size(), fault)) {
        return ZELVOR_FILE_ERROR;
    }
    std::vector<std::uint8_t> tail(ZELVOR_STAMP_TAIL_CAPACITY(text.size()));
    ZelvorStampPlan plan;
    const ZelvorStampStatus planned =
        zelvor_stamp_plan(&table, tableBytes.data(), text.data(), text.size(), tail.data(), tail.size(), &plan);
    if (planned != ZELVOR_STAMP_OK) {
        return refuse(planned, zelvor_status_text(planned));
    }
    OutputFile output;
    // Not in place, CheckReplaceableOutput refuses a read-only or directory output before the
    // temporary file is created.
    const bool begun =
        inPlace ? BeginInPlace(output, input, target, "cannot stamp",
                               "stamping in place would leave its other links unstamped; stamp to a new file and "
                               "rename it over each link",
                               fault)
                : CheckReplaceableOutput(target, fault) && output.Create(target, fault);
    if (!begun) {
        return ZELVOR_FILE_ERROR;
    }
    FileOutput pieces(input, inputPath, output, fault);
    // StampToFile gets the input's size along with the plan and sends every piece through
    // FileOutput; the first failure stays in `fault`.
    if (!StampToFile(plan, input.size, pieces)) {
        return ZELVOR_FILE_ERROR;
    }
    // The headers and the table were read before the rest was copied: a file written meanwhile would give bytes of
    // neither version (the kernel's copy may take some of each), and one renamed over the path in place would be
    // replaced by the old one stamped. Checked once everything is written, right before the rename.
    const auto unchanged = [&](FileFault& changed) {
        if (CheckInputUnchanged(input, inputPath, "cannot stamp", changed)) {
            return true;
        }
        // The reason is extended so the message says that the output path was left alone.
        changed.reason += "; the output was not written";
        return false;
    };
    // In place, FinishInPlace replaces the target; otherwise Commit applies the input's mode and
    // runs `unchanged` before replacing the output.
    if (inPlace ? !FinishInPlace(output, input, target, "cannot stamp", fault)
                : !output.Commit(input.mode, fault, unchanged)) {
        return ZELVOR_FILE_ERROR;
    }
    // The report is filled only on success; on any failure it keeps its defaults.
    report.outputPath = target;
    report.textLength = text.size();
    report.tagOffset = static_cast<std::size_t>(plan.tagOffset);
    report.tableSize = plan.tableSize;
    report.outputSize = plan.outputSize;
    return ZELVOR_OK;
}
