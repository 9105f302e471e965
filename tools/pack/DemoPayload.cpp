// The demo payload: a deterministic stand-in with the real payload's shape, around our own two child programs.
#include "tools/pack/DemoPayload.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "payload/PayloadRecord.h"
#include "tools/pack/PackPayload.h"

namespace fs = std::filesystem;

namespace {

// Updater and Setup also have size 0, but DemoPayloadLayout tests their content kind first. Only
// the entry marked with this constant takes the bytes left over, and the sum of fixed sizes counts
// it as nothing.
constexpr std::uint64_t kRemainder = 0; // marks the library whose size balances the total

// A row of the layout: the name as the record stores it, the data size (0 to be filled in later)
// and the kind that picks the filler.
struct FixedRecord {
    const char* name;
    std::uint64_t size;
    DemoContent content;
};

const char* const kSetupName = kSetupRecordName;
// The string literal concatenation needs ZELVOR_UPDATER_PROGRAM to be a string literal. The ".\\"
// prefix puts the program at the top level, and DemoHostPath strips that prefix again.
const char kUpdaterName[] = ".\\" ZELVOR_UPDATER_PROGRAM;

// Folder prefixes for the table below; they are undefined again right after it.
#define ZV ZELVOR_VERSION_FOLDER "\\"
#define ZH ZV "HTML\\"
// In id order from 1001. The user-interface files are in byte-wise order of their names.
const FixedRecord kLayout[] = {
    {ZV "ZelvorCrashHandler.exe", 145920, DemoContent::Program},
    {ZH "arrow-down.gif", 1093, DemoContent::Gif},
    {ZH "arrow-up.gif", 1087, DemoContent::Gif},
    {ZH "background.gif", 8342, DemoContent::Gif},
    {ZH "bg.gif", 46, DemoContent::Gif},
    {ZH "bullet.gif", 112, DemoContent::Gif},
    {ZH "button-left.gif", 903, DemoContent::Gif},
    {ZH "button-mid.gif", 318, DemoContent::Gif},
    {ZH "button-right.gif", 911, DemoContent::Gif},
    {ZH "check.gif", 604, DemoContent::Gif},
    {ZH "close-hover.gif", 697, DemoContent::Gif},
    {ZH "close.gif", 681, DemoContent::Gif},
    {ZH "complete.html", 3418, DemoContent::Html},
    {ZH "error.gif", 1245, DemoContent::Gif},
    {ZH "error.html", 4106, DemoContent::Html},
    {ZH "finish.html", 2987, DemoContent::Html},
    {ZH "help.gif", 1002, DemoContent::Gif},
    {ZH "info.gif", 998, DemoContent::Gif},
    {ZH "install.html", 6254, DemoContent::Html},
    {ZH "license.html", 21877, DemoContent::Html},
    {ZH "logo.png", 7931, DemoContent::Png},
    {ZH "offline.html", 3502, DemoContent::Html},
    {ZH "progress.gif", 2764, DemoContent::Gif},
    {ZH "progress.html", 5117, DemoContent::Html},
    {ZH "progressbar.gif", 1529, DemoContent::Gif},
    {ZH "shadow-bottom.gif", 187, DemoContent::Gif},
    {ZH "shadow-side.gif", 163, DemoContent::Gif},
    {ZH "spinner.gif", 9381, DemoContent::Gif},
    {ZH "ui.css", 14512, DemoContent::StyleSheet},
    {ZH "ui.js", 48213, DemoContent::Script},
    {ZH "uninstall.html", 3890, DemoContent::Html},
    {ZH "warning.gif", 1188, DemoContent::Gif},
    {ZH "welcome.gif", 12406, DemoContent::Gif},
    {ZH "welcome.html", 4655, DemoContent::Html},
    {ZV "zlcore.dll", kRemainder, DemoContent::Library},
    {ZV "ZelvorBroker.exe", 412160, DemoContent::Program},
    {ZV "zlnet.dll", 580096, DemoContent::Library},
    {ZV "en\\zlres.dll.mui", 30208, DemoContent::LanguageResource},
    {ZV "cs\\zlres.dll.mui", 32256, DemoContent::LanguageResource},
    {ZV "da\\zlres.dll.mui", 30720, DemoContent::LanguageResource},
    {ZV "de\\zlres.dll.mui", 33280, DemoContent::LanguageResource},
    {ZV "el\\zlres.dll.mui", 35328, DemoContent::LanguageResource},
    {ZV "en-gb\\zlres.dll.mui", 30208, DemoContent::LanguageResource},
    {ZV "es\\zlres.dll.mui", 32768, DemoContent::LanguageResource},
    {ZV "fi\\zlres.dll.mui", 31232, DemoContent::LanguageResource},
    {ZV "fr\\zlres.dll.mui", 33280, DemoContent::LanguageResource},
    {ZV "it\\zlres.dll.mui", 32256, DemoContent::LanguageResource},
    {ZV "ja\\zlres.dll.mui", 24064, DemoContent::LanguageResource},
    {ZV "ko\\zlres.dll.mui", 24064, DemoContent::LanguageResource},
    {ZV "nl\\zlres.dll.mui", 31744, DemoContent::LanguageResource},
    {ZV "no\\zlres.dll.mui", 30720, DemoContent::LanguageResource},
    {ZV "pl\\zlres.dll.mui", 33280, DemoContent::LanguageResource},
    {ZV "pt-br\\zlres.dll.mui", 32768, DemoContent::LanguageResource},
    {ZV "ru\\zlres.dll.mui", 33792, DemoContent::LanguageResource},
    {ZV "sv\\zlres.dll.mui", 30720, DemoContent::LanguageResource},
    {ZV "th\\zlres.dll.mui", 34816, DemoContent::LanguageResource},
    {ZV "tr\\zlres.dll.mui", 31744, DemoContent::LanguageResource},
    {ZV "zh-cn\\zlres.dll.mui", 22528, DemoContent::LanguageResource},
    {ZV "zh-tw\\zlres.dll.mui", 22528, DemoContent::LanguageResource},
    {ZV "zlres.dll", 14336, DemoContent::Library},
    {".\\ZelvorHelper.exe", 96768, DemoContent::Program},
    {kUpdaterName, 0, DemoContent::Updater},
    {kSetupName, 0, DemoContent::Setup},
    {".\\ZelvorNotifier.exe", 1182208, DemoContent::Program},
};
#undef ZH
#undef ZV
// DemoPayloadLayout walks kLayout by index up to kDemoRecordCount and gives ids from
// kFirstPayloadId, so the table and the constant must agree.
static_assert(sizeof(kLayout) / sizeof(kLayout[0]) == kDemoRecordCount, "64 records");

// SplitMix64: small, fast, and the same sequence on every host.
class Generator {
  public:
    // Each call advances the state by a fixed step and mixes it, so one seed always gives the same
    // sequence and each record's filler can be rebuilt byte for byte.
    explicit Generator(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

  private:
    std::uint64_t state_;
};

// Appends the text without its terminator.
void AppendText(std::vector<std::uint8_t>& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text));
}

// Lines of seeded words wrapped in `open` and `close`, until `size` bytes; `tail` ends the file when it fits.
void FillText(std::vector<std::uint8_t>& out, std::size_t size, Generator& generator, const char* open,
              const char* close, const char* tail) {
    // A word is picked by Next() modulo the 14 entries.
    static const char* const kWords[] = {"zelvor", "update", "install", "setup",   "progress", "network", "error",
                                         "retry",  "cancel", "finish",  "welcome", "license",  "version", "status"};
    const std::size_t tailLength = std::strlen(tail);
    // Whole lines of 4 to 12 words (4 + 0..8) are appended until the size is reached or passed.
    // Any prologue already in out counts toward the size.
    while (out.size() < size) {
        AppendText(out, open);
        const std::uint64_t words = 4 + generator.Next() % 9;
        for (std::uint64_t i = 0; i < words; ++i) {
            if (i != 0) {
                out.push_back(' ');
            }
            AppendText(out, kWords[generator.Next() % (sizeof(kWords) / sizeof(kWords[0]))]);
        }
        AppendText(out, close);
    }
    // Cuts the overshoot, so the last line may end in mid-word.
    out.resize(size);
    // The tail overwrites the file's last bytes only when it takes at most half of it. The 18-byte
    // HTML tail needs a file of at least 36 bytes, and every HTML record in the layout is far
    // larger.
    if (tailLength <= size / 2) {
        std::memcpy(out.data() + size - tailLength, tail, tailLength);
    }
}

void FillBytes(std::vector<std::uint8_t>& out, std::size_t size, Generator& generator) {
    while (out.size() < size) {
        // Only the top byte of each 64-bit number is used.
        out.push_back(static_cast<std::uint8_t>(generator.Next() >> 56));
    }
    out.resize(size);
}

// An existing target is overwritten. The error names both paths and the system's message.
bool CopyFile(const std::string& from, const fs::path& to, std::string& error) {
    std::error_code code;
    fs::copy_file(fs::u8path(from), to, fs::copy_options::overwrite_existing, code);
    if (code) {
        error = "cannot copy " + from + " to " + to.u8string() + ": " + code.message();
        return false;
    }
    return true;
}

bool SetDemoModificationTime(const fs::path& path, std::uint32_t id, std::string& error) {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    DemoModificationTime(id, seconds, nanoseconds);
    std::string reason;
    // The reason SetModificationTime gives is not passed on; the error names only the path.
    if (!::SetModificationTime(path.u8string(), FileTime{seconds, nanoseconds}, reason)) {
        error = "cannot set the time of " + path.u8string();
        return false;
    }
    return true;
}

} // namespace

// The leftover record gets kDemoDataBytes - fixed - programs, so the data sizes of all 64 records
// add up to exactly kDemoDataBytes.
bool DemoPayloadLayout(std::uint64_t setupSize, std::uint64_t updaterSize, std::vector<DemoRecord>& records,
                       std::string& error) {
    records.clear();
    std::uint64_t fixed = 0;
    for (const FixedRecord& record : kLayout) {
        fixed += record.size;
    }
    // Each program's record (header and name included) must stay above the smallest one, bg.gif's 95 bytes.
    std::uint64_t smallestWhole = 0;
    // The whole size of the record whose data size equals kDemoSmallestRecord. If several match,
    // the last one wins; if none does, it stays 0.
    for (const FixedRecord& record : kLayout) {
        if (record.size == kDemoSmallestRecord) {
            smallestWhole = kPayloadHeaderSize + std::strlen(record.name) + record.size;
        }
    }
    // A program's data must lie strictly between the smallest and largest data sizes, and its
    // whole record must be strictly larger than smallestWhole.
    const auto programFits = [smallestWhole](const char* name, std::uint64_t size) {
        return size > kDemoSmallestRecord && size < kDemoLargestRecord &&
               kPayloadHeaderSize + std::strlen(name) + size > smallestWhole;
    };
    const std::uint64_t programs = setupSize + updaterSize;
    // fixed + programs >= kDemoDataBytes is tested first, so the subtractions after it cannot
    // wrap. The message gives only the bound from the smallest size, since the leftover must stay
    // above kDemoSmallestRecord; the largest-size limits are not in it.
    if (!programFits(kSetupName, setupSize) || !programFits(kUpdaterName, updaterSize) ||
        fixed + programs >= kDemoDataBytes || kDemoDataBytes - fixed - programs <= kDemoSmallestRecord ||
        kDemoDataBytes - fixed - programs >= kDemoLargestRecord) {
        error = "the demo payload cannot take programs of " + std::to_string(setupSize) + " and " +
                std::to_string(updaterSize) + " bytes: together they must stay below " +
                std::to_string(kDemoDataBytes - fixed - kDemoSmallestRecord) + " bytes";
        return false;
    }
    for (std::size_t i = 0; i < kDemoRecordCount; ++i) {
        const FixedRecord& fixedRecord = kLayout[i];
        DemoRecord record{kFirstPayloadId + static_cast<std::uint32_t>(i), fixedRecord.name, fixedRecord.size,
                          fixedRecord.content};
        // The content kind is tested before the size, so the two programs' zero sizes are never
        // taken for the leftover marker.
        if (record.content == DemoContent::Setup) {
            record.size = setupSize;
        } else if (record.content == DemoContent::Updater) {
            record.size = updaterSize;
        } else if (record.size == kRemainder) {
            record.size = kDemoDataBytes - fixed - programs;
        }
        records.push_back(record);
    }
    return true;
}

// The seed adds the record id, so every record gets its own stream. Kinds with no case of their
// own (programs, libraries, language resources) begin with "MZ".
std::vector<std::uint8_t> DemoFillerContent(const DemoRecord& record) {
    std::vector<std::uint8_t> out;
    const auto size = static_cast<std::size_t>(record.size);
    out.reserve(size);
    Generator generator(0x7A656C766F72ull * 0x10000u + record.id);
    switch (record.content) {
    case DemoContent::Html:
        AppendText(out, "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>Zelvor</title>"
                        "<link rel=\"stylesheet\" href=\"ui.css\"></head><body>\r\n");
        FillText(out, size, generator, "<p>", "</p>\r\n", "\r\n</body></html>\r\n");
        break;
    case DemoContent::StyleSheet:
        FillText(out, size, generator, "/* ", " */\r\nbody { margin: 0; }\r\n", "\r\n");
        break;
    case DemoContent::Script:
        FillText(out, size, generator, "// ", "\r\nvar zelvor = zelvor || {};\r\n", "\r\n");
        break;
    case DemoContent::Gif:
        AppendText(out, "GIF89a");
        // The "GIF89a" prologue is already in out, so filling to size - 1 and adding ';' gives
        // exactly `size` bytes.
        FillBytes(out, size - 1, generator);
        out.push_back(';');
        break;
    case DemoContent::Png:
        AppendText(out, "\x89PNG\r\n\x1a\n");
        FillBytes(out, size, generator);
        break;
    default:
        AppendText(out, "MZ");
        FillBytes(out, size, generator);
        break;
    }
    // Cuts a prologue longer than a very small record; otherwise this leaves the size unchanged.
    out.resize(size);
    return out;
}

void DemoModificationTime(std::uint32_t id, std::int64_t& seconds, std::uint32_t& nanoseconds) {
    // 2022-06-22 09:41:00 UTC, then 13 seconds apart: the last is 819 s after the first.
    const std::uint32_t index = id - kFirstPayloadId;
    seconds = 1655890860 + static_cast<std::int64_t>(index) * 13;
    // Every third index gets 0 nanoseconds; the others get a whole number of milliseconds from 1
    // to 999. Example: index 1 gives 7919 % 999 + 1 = 927 ms, so 927000000 ns.
    nanoseconds = index % 3 == 0 ? 0u : ((index * 7919u) % 999u + 1u) * 1000000u;
}

std::string DemoHostPath(const std::string& name) {
    // Example: ".\\ZelvorHelper.exe" gives "ZelvorHelper.exe". Backslashes become '/', so names
    // with folders keep their tree under files/.
    std::string path = name.compare(0, 2, ".\\") == 0 ? name.substr(2) : name;
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

// Both programs' sizes are read and the layout is checked before anything is removed or written.
// payload.tsv is written last, so a failure part way leaves files/ part filled and an earlier
// payload.tsv in place.
bool WriteDemoPayload(const std::string& outputDirectory, const std::string& setupPath, const std::string& updaterPath,
                      std::string& error) {
    std::error_code code;
    const std::uint64_t setupSize = fs::file_size(fs::u8path(setupPath), code);
    if (code) {
        error = "cannot read the setup program " + setupPath + ": " + code.message();
        return false;
    }
    const std::uint64_t updaterSize = fs::file_size(fs::u8path(updaterPath), code);
    if (code) {
        error = "cannot read the updater program " + updaterPath + ": " + code.message();
        return false;
    }
    std::vector<DemoRecord> records;
    if (!DemoPayloadLayout(setupSize, updaterSize, records, error)) {
        return false;
    }
    const fs::path root = fs::u8path(outputDirectory);
    const fs::path files = root / "files";
    // Whatever an earlier run left there is not part of this payload.
    fs::remove_all(files, code);
    // Each line after this header holds the record name, a tab and the path relative to the output
    // directory.
    std::string list = "# Demo payload: 64 records, ids 1001 to 1064 in line order (zelvor-pack --demo).\n";
    for (const DemoRecord& record : records) {
        const std::string relative = "files/" + DemoHostPath(record.name);
        const fs::path path = root / fs::u8path(relative);
        fs::create_directories(path.parent_path(), code);
        if (code) {
            error = "cannot create " + path.parent_path().u8string() + ": " + code.message();
            return false;
        }
        bool written = false;
        if (record.content == DemoContent::Setup) {
            written = CopyFile(setupPath, path, error);
        } else if (record.content == DemoContent::Updater) {
            written = CopyFile(updaterPath, path, error);
        } else {
            written = WriteWholeFile(path, DemoFillerContent(record), error);
        }
        // The time is set after the content is written, because writing would change the
        // modification time again.
        if (!written || !SetDemoModificationTime(path, record.id, error)) {
            return false;
        }
        list += record.name + "\t" + relative + "\n";
    }
    return WriteWholeFile(root / "payload.tsv", std::vector<std::uint8_t>(list.begin(), list.end()), error);
}
