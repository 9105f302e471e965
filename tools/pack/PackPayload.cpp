// Packing a payload: the checks, record files and the resource script that embeds them.
#include "tools/pack/PackPayload.h"

#include <fstream>
#include <map>
#include <system_error>

#include "payload/PayloadName.h"
#include "payload/PayloadRecord.h"
#include "tools/cli/ToolCommand.h"

namespace fs = std::filesystem;

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11644473600;

// The resource compiler reads the path inside double quotes, where a backslash would start an escape.
bool QuotablePath(const std::string& path) {
    // Checked on the generic form, whose separators are forward slashes, so only a quote, a
    // backslash or a line break inside the folder names refuses the path; a line break would end
    // the script's line.
    for (char c : path) {
        if (c == '"' || c == '\\' || c == '\n' || c == '\r') {
            return false;
        }
    }
    return true;
}

// Where a record lands: its name without "." elements. Two names with the same place write the same file.
std::string PlaceOf(const std::string& name) {
    // Splits on backslashes, keeps each element that is not ".", and joins them again: ".\a.exe"
    // gives "a.exe" and "d\.\b" gives "d\b". Because the loop runs while start <= size, empty
    // elements are kept, so "d\" stays "d\".
    std::string place;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('\\', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const std::string element = name.substr(start, end - start);
        if (element != ".") {
            place += (place.empty() ? "" : "\\") + element;
        }
        start = end + 1;
    }
    return place;
}

// Windows compares file names without regard to case.
std::string FoldCase(std::string text) {
    // Only ASCII letters are folded; every other byte, those of multi-byte characters included, is
    // compared as it stands.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The path comes from EntryPath and the reason is prefixed with EntryLine's text, so a refusal
// points at the list's line or the file.
FileFault EntryFault(const PayloadEntry& entry, const std::string& what, const std::string& reason) {
    return FileFault{what, EntryPath(entry), EntryLine(entry) + reason};
}

// An existing output folder may hold only what packing writes there.
bool OnlyPackOutput(const fs::path& directory, std::string& stray) {
    // The folder is later replaced whole, so it may hold only payload.rc and files of one or more
    // digits followed by ".rcdata": "1001.rcdata" passes, ".rcdata" and "a1.rcdata" do not. A
    // symbolic link is refused even under a matching name.
    std::error_code code;
    for (fs::directory_iterator it(directory, code), end; !code && it != end; it.increment(code)) {
        const std::string name = it->path().filename().u8string();
        const bool record = name.size() > 7 && name.compare(name.size() - 7, 7, ".rcdata") == 0 &&
                            name.find_first_not_of("0123456789") == name.size() - 7;
        if (!(name == "payload.rc" || record) || it->is_symlink() || !it->is_regular_file()) {
            stray = name;
            return false;
        }
    }
    // An error while opening or stepping ends the loop; its message stands in for a name so the
    // caller still reports why.
    if (code) {
        stray = code.message();
        return false;
    }
    return true;
}

} // namespace

// Any failure to open, write or close leaves the stream failed, which the single check after close
// catches.
bool WriteWholeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        error = "cannot write " + path.u8string();
        return false;
    }
    return true;
}

// Adds the epoch offset, scales seconds to 100-nanosecond ticks and truncates the rest: Unix time
// 0 gives 116444736000000000, and 1234567 nanoseconds add 12345 ticks. Seconds below minus the
// offset must be refused by the caller first, as CheckPayload does.
std::uint64_t FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds) {
    return static_cast<std::uint64_t>(seconds + kUnixEpochInFileTimeSeconds) * 10000000u + nanoseconds / 100u;
}

// Id 1001 gives "1001.rcdata", a name OnlyPackOutput accepts on a later run.
std::string RecordFileName(std::uint32_t id) { return std::to_string(id) + ".rcdata"; }

// The count and every name are checked before any file is opened, so a bad list is refused without
// touching the disk. Files are opened here only to be measured; WritePayloadRecordTo opens each
// again.
bool CheckPayload(const std::vector<PayloadEntry>& entries, const PackOptions& options, std::vector<PayloadFile>& files,
                  FileFault& fault) {
    files.clear();
    if (entries.empty()) {
        fault = {"nothing to pack", "", "the payload is empty"};
        return false;
    }
    // One id per entry, from kFirstPayloadId to kLastPayloadId inclusive, hence the plus one.
    if (entries.size() > kLastPayloadId - kFirstPayloadId + 1) {
        fault = {"too many files", EntryPath(entries.front()),
                 std::to_string(entries.size()) + " files, at most " +
                     std::to_string(kLastPayloadId - kFirstPayloadId + 1) + " (ids end at 65535)"};
        return false;
    }
    // Keyed by the case-folded place and pointing at the first entry there, so a clash can name
    // the earlier entry; a line of 0 adds no line number.
    std::map<std::string, const PayloadEntry*> places;
    bool setup = false, updater = false;
    for (const PayloadEntry& entry : entries) {
        const PayloadNameFault nameFault = CheckPayloadName(entry.name.data(), entry.name.size());
        if (nameFault != PayloadNameFault::kNone) {
            fault = EntryFault(entry, "name refused", "\"" + entry.name + "\": " + DescribePayloadNameFault(nameFault));
            return false;
        }
        const std::string place = PlaceOf(entry.name);
        const auto [it, inserted] = places.emplace(FoldCase(place), &entry);
        if (!inserted) {
            const PayloadEntry& first = *it->second;
            fault = EntryFault(entry, "duplicate name",
                               "\"" + entry.name + "\" lands on the same file as \"" + first.name + "\"" +
                                   (first.line != 0 ? " (line " + std::to_string(first.line) + ")" : "") +
                                   " (Windows does not tell names apart by case)");
            return false;
        }
        // Compared with the unfolded place, so a ".\" before a program's name still counts, while
        // a different case does not.
        setup = setup || place == kSetupRecordName;
        updater = updater || place == kUpdaterRecordName;
    }
    if (!options.allowMissingPrograms && (!setup || !updater)) {
        const std::string missing = !setup ? kSetupRecordName : kUpdaterRecordName;
        fault = {"a program the stub starts is missing", EntryPath(entries.front()),
                 "no record named \"" + missing + "\" (the stub starts it; --allow-missing-programs packs without it)"};
        return false;
    }

    std::uint64_t total = 0;
    for (const PayloadEntry& entry : entries) {
        InputFile input;
        if (!OpenInputFile(entry.file, kPayloadSizeLimit, "cannot read", input, fault)) {
            fault = EntryFault(entry, "cannot read a payload file", entry.file + ": " + fault.reason);
            return false;
        }
        PayloadFile file{entry, input.size, kFixedTimeStamp};
        if (!options.fixedTime) {
            const FileTime& modified = input.identity.modified;
            if (modified.seconds < -kUnixEpochInFileTimeSeconds) {
                fault = EntryFault(entry, "cannot pack a payload file", entry.file + ": modified before 1601");
                return false;
            }
            file.timeStamp = FileTimeFromUnix(modified.seconds, modified.nanoseconds);
        }
        // Each record counts its header and name as well as its bytes, and the sum is checked
        // after every entry, so the fault names the first entry that crosses the limit.
        total += input.size + kPayloadHeaderSize + entry.name.size();
        if (total > kPayloadSizeLimit) {
            fault = EntryFault(entry, "payload too large",
                               "the files up to this one come to " + std::to_string(total) + " bytes, at most " +
                                   std::to_string(kPayloadSizeLimit));
            return false;
        }
        files.push_back(file);
    }
    return true;
}

// Opens the file again and compares its size with the checked one, because the head already
// carries that size and the copy must match it.
bool WritePayloadRecordTo(OutputFile& output, const PayloadFile& file, FileFault& fault) {
    InputFile input;
    if (!OpenInputFile(file.entry.file, kPayloadSizeLimit, "cannot read a payload file", input, fault)) {
        return false;
    }
    if (input.size != file.size) {
        fault = {"cannot read a payload file", file.entry.file, "its size changed while packing"};
        return false;
    }
    // CheckPayload has accepted the name and the size, so the head can be written.
    std::vector<std::uint8_t> head;
    if (!WritePayloadRecordHead(file.entry.name, file.timeStamp, file.size, head)) {
        fault = {"cannot pack a payload file", file.entry.file, "its record cannot be written"};
        return false;
    }
    // A file written while it is copied would leave a record of neither version, under the time stamp of the first:
    // any change from its opening to its last byte fails the pack.
    return output.Write(head.data(), head.size(), fault) &&
           output.CopyFrom(input, file.entry.file, 0, file.size, fault) &&
           CheckInputUnchanged(input, file.entry.file, "cannot read a payload file", fault);
}

// Records and payload.rc are written first into a staging folder beside the output, then the
// folders are swapped by renames; until that swap every return leaves the output untouched.
bool PackPayload(const std::vector<PayloadEntry>& entries, const std::string& outputDirectory,
                 const PackOptions& options, FileFault& fault, PackSummary& summary) {
    std::vector<PayloadFile> files;
    if (!CheckPayload(entries, options, files, fault)) {
        return false;
    }
    std::error_code code;
    // Made absolute so payload.rc can name the records from any working folder; an empty last
    // element, as for the root, is refused because the staging name is built from it.
    const fs::path directory = fs::absolute(fs::u8path(outputDirectory), code).lexically_normal();
    const std::string folderName = directory.filename().u8string();
    if (code || folderName.empty()) {
        fault = {"cannot write the output", outputDirectory, code ? code.message() : "not a folder name"};
        return false;
    }
    if (!QuotablePath(directory.generic_u8string())) {
        fault = {"cannot write the output", outputDirectory,
                 "a path with '\"' or '\\' cannot be named in a resource script"};
        return false;
    }
    // symlink_status does not follow a link, so a symbolic link at the output path is refused as
    // existing and not a folder.
    const fs::file_status existing = fs::symlink_status(directory, code);
    const bool exists = fs::exists(existing);
    std::string stray;
    if (exists && (!fs::is_directory(existing) || !OnlyPackOutput(directory, stray))) {
        fault = {"cannot write the output", outputDirectory,
                 fs::is_directory(existing) ? "holds something packing did not write: " + stray
                                            : "exists and is not a folder"};
        return false;
    }
    const fs::path parent = directory.parent_path();
    // The parent is created so a first run can place staging in it; staging and output share that
    // parent, so the swap is a rename.
    fs::create_directories(parent, code);
    std::string stagingPath, reason;
    if (code || !CreateUniqueFolder((parent / fs::u8path("." + folderName + ".")).u8string(), stagingPath, reason)) {
        fault = {"cannot create a folder beside the output", outputDirectory, code ? code.message() : reason};
        return false;
    }
    const fs::path staging = fs::u8path(stagingPath);
    // Deletes the staging folder on every return before the swap.
    struct StagingRemover {
        fs::path path;
        ~StagingRemover() {
            if (!path.empty()) {
                std::error_code ignored;
                fs::remove_all(path, ignored); // our own folder, half written
            }
        }
    } remover{staging};

    // Each line names where the record will lie after the swap, not in staging, e.g. 1001 RCDATA
    // "/work/out/1001.rcdata".
    std::string scriptText = "LANGUAGE 0, 0\n";
    summary = PackSummary{};
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::uint32_t id = kFirstPayloadId + static_cast<std::uint32_t>(i);
        OutputFile record;
        if (!record.Create((staging / RecordFileName(id)).u8string(), fault) ||
            !WritePayloadRecordTo(record, files[i], fault) || !record.Commit(NewFileMode(false), fault)) {
            fault.path = fault.path.empty() ? outputDirectory : fault.path;
            return false;
        }
        scriptText += std::to_string(id) + " RCDATA \"" + (directory / RecordFileName(id)).generic_u8string() + "\"\n";
        summary.fileBytes += files[i].size;
        summary.outputBytes += kPayloadHeaderSize + files[i].entry.name.size() + files[i].size;
        // The first record seeds the largest; a later one replaces it only when strictly larger,
        // so ties keep the earlier.
        if (i == 0 || files[i].size > summary.largestSize) {
            summary.largestName = files[i].entry.name;
            summary.largestSize = files[i].size;
        }
    }
    summary.records = files.size();
    OutputFile script;
    if (!script.Create((staging / "payload.rc").u8string(), fault) ||
        !script.Write(scriptText.data(), scriptText.size(), fault) || !script.Commit(NewFileMode(false), fault)) {
        return false;
    }
    OpenFolderToUsers(staging.u8string());

    // Swap the folders: the old one steps aside, the new one takes its name, the old one goes.
    fs::path aside;
    // An earlier output first moves into a fresh folder beside it, freeing its name for staging.
    if (exists) {
        std::string asideFolder;
        if (!CreateUniqueFolder((parent / fs::u8path("." + folderName + ".old.")).u8string(), asideFolder, reason)) {
            fault = {"cannot replace the output", outputDirectory, reason};
            return false;
        }
        aside = fs::u8path(asideFolder) / fs::u8path(folderName);
        // If it cannot step aside, the empty aside folder goes and the output stays where it was.
        if (!RenamePath(directory.u8string(), aside.u8string(), reason)) {
            fault = {"cannot replace the output", outputDirectory, reason};
            fs::remove(aside.parent_path(), code);
            return false;
        }
    }
    // If staging cannot take the name, the earlier output is renamed back.
    if (!RenamePath(staging.u8string(), directory.u8string(), reason)) {
        fault = {"cannot replace the output", outputDirectory, reason};
        if (!aside.empty()) {
            (void)RenamePath(aside.u8string(), directory.u8string(), reason); // put the earlier output back
            fs::remove(aside.parent_path(), code);
        }
        return false;
    }
    // Disarmed only after the swap, or the remover would delete the new output.
    remover.path.clear();
    if (!aside.empty()) {
        fs::remove_all(aside.parent_path(), code); // holds only what an earlier run packed
    }
    return true;
}
