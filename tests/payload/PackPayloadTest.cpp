// Tests of the packing tool: payload lists, folder listing, record files, the resource script and the command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "payload/PayloadRecord.h"
#include "tests/support/TempFolder.h"
#include "tools/pack/PackCommand.h"
#include "tools/pack/PackPayload.h"
#include "tools/pack/PayloadList.h"
#include "payload/SuiteNames.h"

namespace {

// Sets access and modification time alike. On failure the ASSERT returns only from this helper.
void SetModificationTime(const std::string& path, std::int64_t seconds, long nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = nanoseconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct ReadBack {
    PayloadRecordKind kind;
    std::string name, data;
    std::uint32_t version;
    std::uint16_t unused;
    std::uint64_t timeStamp;
};

// Reads the record through the reader under test. A non-record returns early with its kind and
// empty fields.
ReadBack ReadRecordFile(const std::string& path) {
    const std::string bytes = ReadFile(path);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const PayloadRecordView view = ReadPayloadRecord(data, bytes.size());
    ReadBack out{view.kind, {}, {}, 0, 0, 0};
    if (view.kind != PayloadRecordKind::Record) {
        return out;
    }
    out.name.assign(reinterpret_cast<const char*>(view.name), view.nameLength);
    out.data.assign(reinterpret_cast<const char*>(view.data), view.dataSize);
    EXPECT_EQ(bytes.size(), kPayloadHeaderSize + view.nameLength + view.dataSize); // nothing follows the data
    // Raw header fields copied at their offsets, in host byte order.
    std::memcpy(&out.version, data + kPayloadVersionOffset, 4);
    std::memcpy(&out.unused, data + kPayloadUnusedOffset, 2);
    std::memcpy(&out.timeStamp, data + kPayloadTimeStampOffset, 8);
    return out;
}

// Packs into `directory`, the error as one text.
bool Pack(const std::vector<PayloadEntry>& entries, const std::string& directory, const PackOptions& options,
          std::string& error) {
    // The text is built even on success, from the fault's three parts joined by ": ".
    FileFault fault;
    PackSummary summary;
    const bool packed = PackPayload(entries, directory, options, fault, summary);
    error = fault.what + ": " + fault.path + ": " + fault.reason;
    return packed;
}

// The first member stamps the fixed time. The second lets a payload lack the two programs, as the
// refusals with PackOptions{} show.
constexpr PackOptions kAnyPayload{false, true};
constexpr PackOptions kFixedTimeAnyPayload{true, true};

// What lies in a folder, by name.
std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// getline drops the newline but keeps a carriage return, so comparing these lines also checks that
// the script uses bare newlines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The offset is the 11644473600 seconds from 1601 to 1970, times 10^7. Nanoseconds are truncated
// to 100 ns units: 123456789 becomes 1234567.
TEST(FileTimeFromUnix, CountsHundredNanosecondsFrom1601) {
    EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000ull);
    EXPECT_EQ(FileTimeFromUnix(1655890860, 0), kFixedTimeStamp);
    EXPECT_EQ(FileTimeFromUnix(1, 123456789), 116444736000000000ull + 10000000 + 1234567);
}

// The list mixes a comment, a blank line, a CRLF ending, a file relative to the list's folder and
// an absolute one. Expected stamps follow from the times set: b is 1 s and 250 ms later (10000000
// + 2500000), e is 140 s and 999999999 ns later, truncated to 9999999.
TEST(PackPayload, WritesRecordsTheReaderReadsBackAndTheScript) {
    TempFolder folder;
    std::string binary("\0\x01\xFFzRES\r\n", 9);
    const std::string a = folder.Write("in/a.txt", "alpha");
    const std::string b = folder.Write("in/sub/b.bin", binary);
    const std::string e = folder.Write("in/empty", "");
    SetModificationTime(a, 1655890860, 0);
    SetModificationTime(b, 1655890861, 250000000);
    SetModificationTime(e, 1655891000, 999999999);
    const std::string list = folder.Write("in/payload.tsv", "# a comment\n"
                                                            "\n" ZELVOR_VERSION_FOLDER "\\a.txt\ta.txt\r\n"
                                                            ".\\b.bin\tsub/b.bin\n"
                                                            "# another\n"
                                                            "empty.txt\t" +
                                                                e + "\n");
    std::vector<PayloadEntry> entries;
    std::string error;
    ASSERT_TRUE(ReadPayloadList(list, entries, error)) << error;
    ASSERT_EQ(entries.size(), 3u);
    ASSERT_TRUE(Pack(entries, folder / "out", kAnyPayload, error)) << error;

    const struct {
        std::uint32_t id;
        std::string name, data;
        std::uint64_t timeStamp;
    } expected[] = {
        {1001, ZELVOR_VERSION_FOLDER "\\a.txt", "alpha", kFixedTimeStamp},
        {1002, ".\\b.bin", binary, kFixedTimeStamp + 10000000 + 2500000},
        {1003, "empty.txt", "", kFixedTimeStamp + 140 * 10000000ull + 9999999},
    };
    // The script starts with a LANGUAGE line, then one quoted RCDATA line per record, with ids
    // counting up from 1001 in list order.
    std::vector<std::string> script = {"LANGUAGE 0, 0"};
    for (const auto& record : expected) {
        SCOPED_TRACE(record.id);
        const std::string file = folder / ("out/" + std::to_string(record.id) + ".rcdata");
        const ReadBack back = ReadRecordFile(file);
        ASSERT_EQ(back.kind, PayloadRecordKind::Record);
        EXPECT_EQ(back.name, record.name);
        EXPECT_EQ(back.data, record.data);
        EXPECT_EQ(back.version, 1u);
        EXPECT_EQ(back.unused, 0u);
        EXPECT_EQ(back.timeStamp, record.timeStamp);
        script.push_back(std::to_string(record.id) + " RCDATA \"" + file + "\"");
    }
    EXPECT_EQ(Lines(ReadFile(folder / "out/payload.rc")), script);
    EXPECT_FALSE(std::filesystem::exists(folder / "out/1004.rcdata"));
}

// Both records get kFixedTimeStamp although the file's time differs.
TEST(PackPayload, FixedTimeStampsEveryRecordAlike) {
    TempFolder folder;
    const std::string a = folder.Write("a", "1");
    SetModificationTime(a, 1000000000, 5);
    std::string error;
    ASSERT_TRUE(Pack({{"a", a}, {"b", a}}, folder / "out", kFixedTimeAnyPayload, error)) << error;
    EXPECT_EQ(ReadRecordFile(folder / "out/1001.rcdata").timeStamp, kFixedTimeStamp);
    EXPECT_EQ(ReadRecordFile(folder / "out/1002.rcdata").timeStamp, kFixedTimeStamp);
}

// Each refusal must leave the previous output and the surrounding folder untouched. 64536 entries
// would number 1001..65536, one past the 16-bit limit of 65535. ".\\f\\x" and "f\\.\\x" both land
// on f\x, and the later name is reported.
TEST(PackPayload, RefusalsLeaveAnEarlierOutputAsItWas) {
    TempFolder folder;
    const std::string a = folder.Write("a", "1");
    folder.Write("fifo-folder/.keep", "");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    const struct {
        const char* label;
        std::vector<PayloadEntry> entries;
        PackOptions options;
        const char* mention;
    } cases[] = {
        {"empty list", {}, kAnyPayload, "empty"},
        {"missing file", {{"a", a}, {"b", folder / "missing"}}, kAnyPayload, "missing"},
        {"a folder as a file", {{"a", a}, {"b", folder / "fifo-folder"}}, kAnyPayload, "is a directory"},
        {"a pipe as a file", {{"a", a}, {"b", folder / "fifo"}}, kAnyPayload, "not a regular file"},
        {"refused name", {{"a", a}, {"..\\b", a}}, kAnyPayload, "..\\b"},
        {"too many records", std::vector<PayloadEntry>(64536, PayloadEntry{"a", a}), kAnyPayload, "65535"},
        {"names alike without regard to case", {{"dup.txt", a}, {"x", a}, {"DUP.txt", a}}, kAnyPayload, "dup.txt"},
        {"names landing on one file", {{".\\f\\x", a}, {"f\\.\\x", a}}, kAnyPayload, "f\\.\\x"},
        {"no setup program", {{"ZelvorUpdater.exe", a}}, PackOptions{}, "ZelvorUpdaterSetup.exe"},
        {"no updater program",
         {{ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe", a}},
         PackOptions{},
         "ZelvorUpdater.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Output from an earlier run is rewritten before each case, so every case starts from the
        // same state.
        folder.Write("out/payload.rc", "from an earlier run");
        folder.Write("out/1001.rcdata", "earlier");
        std::string error;
        EXPECT_FALSE(Pack(c.entries, folder / "out", c.options, error));
        EXPECT_NE(error.find(c.mention), std::string::npos) << error;
        EXPECT_EQ(ReadFile(folder / "out/payload.rc"), "from an earlier run");
        EXPECT_EQ(FolderNames(folder / "out"), (std::vector<std::string>{"1001.rcdata", "payload.rc"}));
        EXPECT_EQ(FolderNames(folder.Path()), (std::vector<std::string>{"a", "fifo", "fifo-folder", "out"}))
            << "nothing left beside it";
    }
}

// Dot elements are dropped before the two programs are looked up, but case is not ignored.
TEST(PackPayload, FindsBothProgramsWhateverDotElementsTheirNamesHold) {
    TempFolder folder;
    const std::string a = folder.Write("a", "1");
    std::string error;
    EXPECT_TRUE(Pack({{".\\" ZELVOR_VERSION_FOLDER "\\.\\ZelvorUpdaterSetup.exe", a}, {".\\ZelvorUpdater.exe", a}},
                     folder / "out", PackOptions{}, error))
        << error;
    EXPECT_FALSE(Pack({{ZELVOR_VERSION_FOLDER "\\zelvorupdatersetup.exe", a}, {"ZelvorUpdater.exe", a}}, folder / "out",
                      PackOptions{}, error))
        << "the names are exact";
}

// The second, smaller pack removes 1002 and 1003, so no stale records survive.
TEST(PackPayload, ReplacesAnEarlierLargerOutputWhole) {
    TempFolder folder;
    const std::string a = folder.Write("a", "1");
    std::string error;
    ASSERT_TRUE(Pack({{"a", a}, {"b", a}, {"c", a}}, folder / "out", kFixedTimeAnyPayload, error)) << error;
    ASSERT_TRUE(Pack({{"a", a}}, folder / "out", kFixedTimeAnyPayload, error)) << error;
    EXPECT_EQ(FolderNames(folder / "out"), (std::vector<std::string>{"1001.rcdata", "payload.rc"}));
    EXPECT_EQ(FolderNames(folder.Path()), (std::vector<std::string>{"a", "out"}));
}

// A foreign file in the output folder refuses the pack and is left as it was. An output path that
// names a file is refused too.
TEST(PackPayload, RefusesAnOutputFolderHoldingSomethingElse) {
    TempFolder folder;
    const std::string a = folder.Write("a", "1");
    folder.Write("out/notes.txt", "mine");
    std::string error;
    EXPECT_FALSE(Pack({{"a", a}}, folder / "out", kFixedTimeAnyPayload, error));
    EXPECT_NE(error.find("notes.txt"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(folder / "out/notes.txt"), "mine");
    EXPECT_FALSE(Pack({{"a", a}}, a, kFixedTimeAnyPayload, error)) << "a file, not a folder";
    EXPECT_EQ(ReadFile(a), "1");
}

// A quote or backslash in the output path would break the quoted paths in the script.
TEST(PackPayload, RefusesAnOutputPathTheScriptCannotQuote) {
    TempFolder folder;
    const std::string a = folder.Write("a", "1");
    std::string error;
    EXPECT_FALSE(Pack({{"a", a}}, folder / "quote\"d", kFixedTimeAnyPayload, error));
    EXPECT_FALSE(Pack({{"a", a}}, folder / "back\\slash", kFixedTimeAnyPayload, error));
}

TEST(ParsePayloadList, RefusesBadLinesNamingTheLine) {
    const struct {
        const char* label;
        std::string text;
        std::string lineMention;
    } cases[] = {
        {"no tab", "a.txt\ta\nb.txt b\n", "line 2"},
        {"empty name", "\tfile\n", "line 1"},
        {"empty file", "# x\na.txt\t\n", "line 2"},
        {"dot-dot", "..\\a.txt\tfile\n", "line 1"},
        {"forward slash", "a/b.txt\tfile\n", "line 1"},
        {"drive", "C:\\a.txt\tfile\n", "line 1"},
        {"leading backslash", "\\a.txt\tfile\n", "line 1"},
        {"byte above 0x7F", "caf\xC3\xA9.txt\tfile\n", "line 1"},
        {"name of 260 bytes", std::string(260, 'n') + "\tfile\n", "line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<PayloadEntry> entries;
        std::string error;
        EXPECT_FALSE(ParsePayloadList(c.text, "/base", entries, error));
        EXPECT_NE(error.find(c.lineMention), std::string::npos) << error;
    }
}

// Spaces and backslashes inside a name are kept. A relative file is joined to the base and an
// absolute one kept, and the CR before the newline is dropped. A second parse replaces the entries
// rather than appending to them.
TEST(ParsePayloadList, KeepsNamesExactlyAndResolvesRelativeFiles) {
    std::vector<PayloadEntry> entries;
    std::string error;
    ASSERT_TRUE(ParsePayloadList("#\n a b\\ c\trel/file\n.\\x\t/abs/file\r\n", "/base", entries, error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, " a b\\ c");
    EXPECT_EQ(entries[0].file, "/base/rel/file");
    EXPECT_EQ(entries[1].name, ".\\x");
    EXPECT_EQ(entries[1].file, "/abs/file");
    ASSERT_TRUE(ParsePayloadList("# only a comment\n\n", "/base", entries, error));
    EXPECT_TRUE(entries.empty());
}

// Each file holds its own host path, so reading entry.file checks that it matches entry.name.
// Byte-wise order puts '-' (0x2D) before '.' (0x2E) before '\\' (0x5C). The empty folder yields no
// entry.
TEST(ListPayloadFolder, ListsFilesByteWiseWithBackslashNames) {
    TempFolder folder;
    for (const char* name : {"b.txt", "a/z.txt", "A.txt", "a.txt", "a/b/c.txt", "a-b.txt"}) {
        folder.Write(std::string("in/") + name, name);
    }
    std::filesystem::create_directories(folder / "in/empty-folder");
    std::vector<PayloadEntry> entries;
    std::string error;
    ASSERT_TRUE(ListPayloadFolder(folder / "in", entries, error)) << error;
    std::vector<std::string> names;
    for (const PayloadEntry& entry : entries) {
        names.push_back(entry.name);
        EXPECT_EQ(ReadFile(entry.file), [&] {
            std::string host = entry.name;
            std::replace(host.begin(), host.end(), '\\', '/');
            return host;
        }());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "a-b.txt", "a.txt", "a\\b\\c.txt", "a\\z.txt", "b.txt"}));
}

TEST(ListPayloadFolder, RefusesNamesTheReaderWouldRefuse) {
    for (const char* name : {"caf\xC3\xA9.txt", "a:b", "back\\slash"}) {
        SCOPED_TRACE(name);
        TempFolder folder;
        folder.Write("in/ok.txt", "ok");
        folder.Write(std::string("in/") + name, "x");
        std::vector<PayloadEntry> entries;
        std::string error;
        EXPECT_FALSE(ListPayloadFolder(folder / "in", entries, error));
    }
    std::vector<PayloadEntry> entries;
    std::string error;
    EXPECT_FALSE(ListPayloadFolder("/nonexistent/zelvor", entries, error));
}

// Only the error stream is kept; normal output is discarded.
int Pack(const std::vector<std::string>& arguments, std::string* errors = nullptr) {
    std::ostringstream out, err;
    const int code = RunPackCommand(arguments, out, err);
    if (errors != nullptr) {
        *errors = err.str();
    }
    return code;
}

// The bytes after the header are the name immediately followed by the data.
TEST(RunPackCommand, PacksAListOrAFolder) {
    TempFolder folder;
    folder.Write("in/d/e.txt", "e");
    folder.Write("list.tsv", "d\\e.txt\tin/d/e.txt\n");
    EXPECT_EQ(Pack({"--allow-missing-programs", "--list", folder / "list.tsv", "--rc-dir", folder / "out1"}), 0);
    EXPECT_EQ(Pack({"--fixed-time", "--dir", folder / "in", "--allow-missing-programs", "--rc-dir", folder / "out2"}),
              0);
    EXPECT_EQ(ReadFile(folder / "out1/1001.rcdata").substr(kPayloadHeaderSize), "d\\e.txte");
    EXPECT_EQ(ReadRecordFile(folder / "out2/1001.rcdata").name, "d\\e.txt");
    EXPECT_EQ(ReadRecordFile(folder / "out2/1001.rcdata").timeStamp, kFixedTimeStamp);
}

// Usage errors exit with 2 and print usage text. Failures during packing exit with 1 and print
// exactly one line. Every message starts with "zelvor-pack: " and the output folder is never
// created.
TEST(RunPackCommand, RefusesWithCodesAndOneLine) {
    TempFolder folder;
    folder.Write("empty.tsv", "# nothing\n");
    folder.Write("bad.tsv", "..\\x\tfile\n");
    const std::string list = folder.Write("list.tsv", "a\tempty.tsv\n");
    const std::string out = folder / "out";
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        int exitCode;
        const char* mention;
    } cases[] = {
        {"nothing", {}, 2, "--list"},
        {"an unknown option", {"--frobnicate", "--list", list, "--rc-dir", out}, 2, "frobnicate"},
        {"an option without its value", {"--dir"}, 2, "--dir"},
        {"a repeated option", {"--list", list, "--list", list, "--rc-dir", out}, 2, "more than once"},
        {"a list and a folder", {"--list", list, "--dir", folder.Path(), "--rc-dir", out}, 2, "excludes"},
        {"no output", {"--list", list}, 2, "--rc-dir"},
        // The test program has no template installed beside it.
        {"no template given and none installed", {"--list", list, "-o", out}, 2, "no template is installed at"},
        {"--demo without --updater", {"--demo", folder / "demo", "--setup", "s"}, 2, "--demo"},
        {"--setup without --demo", {"--setup", "s", "--list", list, "--rc-dir", out}, 2, "--setup"},
        {"an empty list", {"--list", folder / "empty.tsv", "--rc-dir", out, "--allow-missing-programs"}, 1, "empty"},
        {"a refused name", {"--list", folder / "bad.tsv", "--rc-dir", out}, 1, "line 1"},
        {"a missing list", {"--list", folder / "missing.tsv", "--rc-dir", out}, 1, "missing.tsv"},
        {"a folder as the list", {"--list", folder.Path(), "--rc-dir", out}, 1, "is a directory"},
        {"a payload without its programs", {"--list", list, "--rc-dir", out}, 1, "ZelvorUpdaterSetup.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string errors;
        EXPECT_EQ(Pack(c.arguments, &errors), c.exitCode);
        EXPECT_EQ(errors.rfind("zelvor-pack: ", 0), 0u) << errors;
        EXPECT_NE(errors.find(c.mention), std::string::npos) << errors;
        if (c.exitCode == 1) {
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        } else {
            EXPECT_NE(errors.find("usage: zelvor-pack"), std::string::npos) << errors;
        }
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Help and version go to the output stream and leave the error stream empty.
TEST(RunPackCommand, HelpAndVersion) {
    std::ostringstream out, err;
    EXPECT_EQ(RunPackCommand({"--help"}, out, err), 0);
    EXPECT_NE(out.str().find("exit codes:"), std::string::npos);
    std::ostringstream version;
    EXPECT_EQ(RunPackCommand({"--version"}, version, err), 0);
    EXPECT_EQ(version.str().rfind("zelvor-pack ", 0), 0u);
    EXPECT_EQ(err.str(), "");
}

} // namespace
