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
#include "tests/payload/TempFolder.h"
#include "tools/pack/PackCommand.h"
#include "tools/pack/PackPayload.h"
#include "tools/pack/PayloadList.h"

namespace {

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
    std::memcpy(&out.version, data + kPayloadVersionOffset, 4);
    std::memcpy(&out.unused, data + kPayloadUnusedOffset, 2);
    std::memcpy(&out.timeStamp, data + kPayloadTimeStampOffset, 8);
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(FileTimeFromUnix, CountsHundredNanosecondsFrom1601) {
    EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000ull);
    EXPECT_EQ(FileTimeFromUnix(1655890860, 0), kFixedTimeStamp);
    EXPECT_EQ(FileTimeFromUnix(1, 123456789), 116444736000000000ull + 10000000 + 1234567);
}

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
                                                            "\n"
                                                            "3.1.2206.4417\\a.txt\ta.txt\r\n"
                                                            ".\\b.bin\tsub/b.bin\n"
                                                            "# another\n"
                                                            "empty.txt\t" +
                                                                e + "\n");
    std::vector<PayloadEntry> entries;
    std::string error;
    ASSERT_TRUE(ReadPayloadList(list, entries, error)) << error;
    ASSERT_EQ(entries.size(), 3u);
    ASSERT_TRUE(PackPayload(entries, folder / "out", PackOptions{}, error)) << error;

    const struct {
        std::uint32_t id;
        std::string name, data;
        std::uint64_t timeStamp;
    } expected[] = {
        {1001, "3.1.2206.4417\\a.txt", "alpha", kFixedTimeStamp},
        {1002, ".\\b.bin", binary, kFixedTimeStamp + 10000000 + 2500000},
        {1003, "empty.txt", "", kFixedTimeStamp + 140 * 10000000ull + 9999999},
    };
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

TEST(PackPayload, FixedTimeStampsEveryRecordAlike) {
    TempFolder folder;
    const std::string a = folder.Write("a", "1");
    SetModificationTime(a, 1000000000, 5);
    std::string error;
    ASSERT_TRUE(PackPayload({{"a", a}, {"b", a}}, folder / "out", PackOptions{true}, error)) << error;
    EXPECT_EQ(ReadRecordFile(folder / "out/1001.rcdata").timeStamp, kFixedTimeStamp);
    EXPECT_EQ(ReadRecordFile(folder / "out/1002.rcdata").timeStamp, kFixedTimeStamp);
}

TEST(PackPayload, RefusalsLeaveNoScript) {
    TempFolder folder;
    const std::string a = folder.Write("a", "1");
    const struct {
        const char* label;
        std::vector<PayloadEntry> entries;
    } cases[] = {
        {"empty list", {}},
        {"missing file", {{"a", a}, {"b", folder / "missing"}}},
        {"refused name", {{"a", a}, {"..\\b", a}}},
        {"too many records", std::vector<PayloadEntry>(64536, PayloadEntry{"a", a})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        folder.Write("out/payload.rc", "from an earlier run");
        std::string error;
        EXPECT_FALSE(PackPayload(c.entries, folder / "out", PackOptions{true}, error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(std::filesystem::exists(folder / "out/payload.rc"));
    }
}

TEST(PackPayload, RefusesAnOutputPathTheScriptCannotQuote) {
    TempFolder folder;
    const std::string a = folder.Write("a", "1");
    std::string error;
    EXPECT_FALSE(PackPayload({{"a", a}}, folder / "quote\"d", PackOptions{true}, error));
    EXPECT_FALSE(PackPayload({{"a", a}}, folder / "back\\slash", PackOptions{true}, error));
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

int Pack(const std::vector<std::string>& arguments, std::string* errors = nullptr) {
    std::ostringstream out, err;
    const int code = RunPackCommand(arguments, out, err);
    if (errors != nullptr) {
        *errors = err.str();
    }
    return code;
}

TEST(RunPackCommand, PacksAListOrAFolder) {
    TempFolder folder;
    folder.Write("in/d/e.txt", "e");
    folder.Write("list.tsv", "d\\e.txt\tin/d/e.txt\n");
    EXPECT_EQ(Pack({folder / "list.tsv", folder / "out1"}), 0);
    EXPECT_EQ(Pack({"--fixed-time", "--dir", folder / "in", folder / "out2"}), 0);
    EXPECT_EQ(ReadFile(folder / "out1/1001.rcdata").substr(kPayloadHeaderSize), "d\\e.txte");
    EXPECT_EQ(ReadRecordFile(folder / "out2/1001.rcdata").name, "d\\e.txt");
    EXPECT_EQ(ReadRecordFile(folder / "out2/1001.rcdata").timeStamp, kFixedTimeStamp);
}

TEST(RunPackCommand, RefusesWithCodes) {
    TempFolder folder;
    folder.Write("empty.tsv", "# nothing\n");
    folder.Write("bad.tsv", "..\\x\tfile\n");
    std::string errors;
    EXPECT_EQ(Pack({}, &errors), 2);
    EXPECT_EQ(Pack({"--frobnicate", "a", "b"}), 2);
    EXPECT_EQ(Pack({"--dir"}), 2);
    EXPECT_EQ(Pack({"--demo", folder / "demo", "--setup", "s"}), 2);
    EXPECT_EQ(Pack({"--setup", "s", folder / "empty.tsv", folder / "out"}), 2);
    EXPECT_EQ(Pack({folder / "empty.tsv", folder / "out"}, &errors), 1);
    EXPECT_NE(errors.find("empty"), std::string::npos) << errors;
    EXPECT_EQ(Pack({folder / "bad.tsv", folder / "out"}, &errors), 1);
    EXPECT_NE(errors.find("line 1"), std::string::npos) << errors;
    EXPECT_EQ(Pack({folder / "missing.tsv", folder / "out"}), 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "out/payload.rc"));
}

} // namespace
