// Tests of the payload record reader and writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "payload/PayloadRecord.h"
#include "tests/payload/RecordBytes.h"
#include "payload/SuiteNames.h"

namespace {

// Views a string's bytes as unsigned bytes without copying; the pointer is valid only while the
// string lives, which lets the tests compare the reader's pointers with this exact storage.
const auto* Bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

PayloadRecordView Read(const std::string& bytes) { return ReadPayloadRecord(Bytes(bytes), bytes.size()); }

// One reader case; name and data are checked only when kind is Record and stay empty otherwise.
struct ReadCase {
    const char* label;
    std::string bytes;
    PayloadRecordKind kind;
    std::string name; // expected for a Record
    std::string data;
};

// Record rows show that only magic, sizes, name and data matter: version 2, the 16-bit field and
// any time stamp are read through, and trailing bytes are ignored. NotARecord rows lack the exact
// magic "zRES" at offset 0. Malformed rows have the magic but a header, name or data that does not
// fit. With data size 3 and name length 1 the record needs 24 + 1 + 3 = 28 bytes, exactly what is
// given, while data size 4 needs 29. A data size of 0xFFFFFFFF must be refused even though adding
// it to 25 wraps around in 32-bit arithmetic.
std::vector<ReadCase> ReadCases() {
    // A nested name under the version folder, so a name with backslashes reads back whole.
    const std::string name = ZELVOR_VERSION_FOLDER "\\HTML\\ui.css";
    return {
        {"plain record", RecordBytes(name, "body{}"), PayloadRecordKind::Record, name, "body{}"},
        {"zero data", RecordBytes("empty.txt", ""), PayloadRecordKind::Record, "empty.txt", ""},
        {"version 2 read like version 1", RecordBytes("a.txt", "xyz", 2), PayloadRecordKind::Record, "a.txt", "xyz"},
        {"odd 16-bit field", RecordBytes("a.txt", "xyz", 1, 0xBEEF), PayloadRecordKind::Record, "a.txt", "xyz"},
        {"any time stamp", RecordBytes("a.txt", "xyz", 1, 0, ~0ull), PayloadRecordKind::Record, "a.txt", "xyz"},
        {"bytes after the data ignored", RecordBytes("a.txt", "xyz") + "tail", PayloadRecordKind::Record, "a.txt",
         "xyz"},
        {"name of 259 bytes", RecordBytes(std::string(259, 'n'), "d"), PayloadRecordKind::Record, std::string(259, 'n'),
         "d"},
        {"data ending exactly at the end", RecordHeader("zRES", 1, 0, 0, 3, 1) + "a" + "xyz", PayloadRecordKind::Record,
         "a", "xyz"},

        {"empty resource", "", PayloadRecordKind::NotARecord, "", ""},
        {"three bytes of the magic", "zRE", PayloadRecordKind::NotARecord, "", ""},
        {"wrong magic", RecordBytes("a.txt", "xyz").replace(0, 4, "zRE5"), PayloadRecordKind::NotARecord, "", ""},
        {"magic in other case", RecordBytes("a.txt", "xyz").replace(0, 4, "ZRES"), PayloadRecordKind::NotARecord, "",
         ""},
        {"magic one byte late", " " + RecordBytes("a.txt", "xyz"), PayloadRecordKind::NotARecord, "", ""},

        {"magic alone", "zRES", PayloadRecordKind::Malformed, "", ""},
        {"header of 23 bytes", RecordHeader("zRES", 1, 0, 0, 0, 1).substr(0, 23), PayloadRecordKind::Malformed, "", ""},
        {"name length 0", RecordHeader("zRES", 1, 0, 0, 1, 0) + "x", PayloadRecordKind::Malformed, "", ""},
        {"name length 260", RecordHeader("zRES", 1, 0, 0, 0, 260) + std::string(260, 'n'), PayloadRecordKind::Malformed,
         "", ""},
        {"name length 0xFFFF", RecordHeader("zRES", 1, 0, 0, 0, 0xFFFF) + std::string(300, 'n'),
         PayloadRecordKind::Malformed, "", ""},
        {"name past the end", RecordHeader("zRES", 1, 0, 0, 0, 6) + "a.txt", PayloadRecordKind::Malformed, "", ""},
        {"data one byte past the end", RecordHeader("zRES", 1, 0, 0, 4, 1) + "a" + "xyz", PayloadRecordKind::Malformed,
         "", ""},
        {"data size that would wrap", RecordHeader("zRES", 1, 0, 0, 0xFFFFFFFFu, 1) + "a" + "xyz",
         PayloadRecordKind::Malformed, "", ""},
    };
}

TEST(ReadPayloadRecord, ReadsMagicSizesNameAndDataOnly) {
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.label);
        const PayloadRecordView view = Read(c.bytes);
        // ASSERT stops this row on a wrong kind, so name and data are never read from a view that
        // is not a Record.
        ASSERT_EQ(view.kind, c.kind);
        if (c.kind != PayloadRecordKind::Record) {
            continue;
        }
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.name), view.nameLength), c.name);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data), view.dataSize), c.data);
        // Views into the given bytes, not copies.
        EXPECT_EQ(view.name, Bytes(c.bytes) + kPayloadHeaderSize);
        // Data follows the name with no padding.
        EXPECT_EQ(view.data, view.name + view.nameLength);
    }
}

// The whole record is 24 + 12 + 10 = 46 bytes, so sizes 0 to 45 are tried; under 4 bytes the magic
// cannot be present, and from 4 on it is but the record is cut short.
TEST(ReadPayloadRecord, NeverReadsPastTheGivenSize) {
    // Every prefix of a valid record, each in its own allocation so that ASan sees any overread.
    const std::string whole = RecordBytes("dir\\file.bin", "0123456789");
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        // Reading the original buffer with a smaller size would leave readable bytes past the end;
        // a vector of exactly size bytes puts the end of its heap block at the cut.
        std::vector<std::uint8_t> prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const PayloadRecordView view = ReadPayloadRecord(prefix.data(), prefix.size());
        EXPECT_EQ(view.kind, size < 4 ? PayloadRecordKind::NotARecord : PayloadRecordKind::Malformed);
    }
    // A null pointer with size 0 is NotARecord, not Malformed, and must not be dereferenced.
    EXPECT_EQ(ReadPayloadRecord(nullptr, 0).kind, PayloadRecordKind::NotARecord);
}

// Here a row only records whether the name is accepted.
struct NameCase {
    const char* label;
    std::string name;
    bool accepted;
};

// Besides names shared with the checker's table, this adds "a..b.txt", accepted because the dots
// sit inside one element with other characters. It also adds dot-dot as the last element and
// dot-dot followed by a space, both refused.
TEST(IsAcceptedPayloadName, RefusesNamesThatLeaveTheWorkDirectoryOrReadTwoWays) {
    const NameCase cases[] = {
        {"version folder", ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe", true},
        {"top level with dot", ".\\ZelvorUpdater.exe", true},
        {"bare name", "ZelvorUpdater.exe", true},
        {"language folder with hyphen", ZELVOR_VERSION_FOLDER "\\zh-cn\\zlres.dll.mui", true},
        {"dot element inside", "a\\.\\b.txt", true},
        {"dots inside a name", "a..b.txt", true},
        {"leading dot in a name", ".hidden", true},
        {"space inside", "read me.txt", true},
        {"printable punctuation", "a_b-c~d!e.txt", true},
        {"259 bytes", std::string(259, 'n'), true},

        {"empty", "", false},
        {"260 bytes", std::string(260, 'n'), false},
        {"drive", "C:\\x.txt", false},
        {"drive-relative", "C:x.txt", false},
        {"colon (stream)", "a.txt:stream", false},
        {"leading backslash", "\\x.txt", false},
        {"UNC", "\\\\server\\share\\x.txt", false},
        {"forward slash", "a/b.txt", false},
        {"dot-dot first", "..\\x.txt", false},
        {"dot-dot inside", "a\\..\\..\\x.txt", false},
        {"dot-dot last", "a\\..", false},
        {"dot-dot alone", "..", false},
        {"three dots", "a\\...\\x.txt", false},
        {"dots and space", "a\\. .\\x.txt", false},
        {"space element", "a\\ \\x.txt", false},
        {"dot-dot with trailing space", "a\\.. \\x.txt", false},
        {"empty element", "a\\\\x.txt", false},
        {"trailing backslash", "a\\", false},
        {"byte 0x80", "caf\x80.txt", false},
        {"byte 0xE9", "caf\xE9.txt", false},
        {"byte 0xFF", "\xFF", false},
        {"zero byte", std::string("a\0b.txt", 7), false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(IsAcceptedPayloadName(Bytes(c.name), c.name.size()), c.accepted);
        // The reader applies the same rule to a record's name.
        const std::string record =
            RecordHeader("zRES", 1, 0, 0, 1, static_cast<std::uint16_t>(c.name.size())) + c.name + "d";
        EXPECT_EQ(Read(record).kind, c.accepted ? PayloadRecordKind::Record : PayloadRecordKind::Malformed);
    }
}

TEST(WritePayloadRecord, WritesTheLayoutLittleEndian) {
    // The leading 0xAA shows the writer appends after existing content instead of replacing it.
    std::vector<std::uint8_t> out = {0xAA}; // appended after what is there
    const std::string data = "DATA";
    // Each byte of the time stamp is distinct, so the expected bytes 08 down to 01 prove the least
    // significant byte comes first.
    ASSERT_TRUE(WritePayloadRecord("d\\n", 0x0102030405060708ull, Bytes(data), data.size(), out));
    const std::vector<std::uint8_t> expected = {0xAA,                                           // earlier content
                                                'z',  'R',  'E',  'S',                          // magic
                                                1,    0,    0,    0,                            // version
                                                0,    0,                                        // 16-bit field
                                                0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, // time stamp
                                                4,    0,    0,    0,                            // data size
                                                3,    0,                                        // name length
                                                'd',  '\\', 'n',  'D',  'A',  'T',  'A'};
    EXPECT_EQ(out, expected);
}

// 70000 data bytes exceed 65535, so the size must survive beyond 16 bits; because 31 is odd, i *
// 31 + 7 runs through every byte value, zero included, in each 256 consecutive positions.
TEST(WritePayloadRecord, RoundTripsThroughTheReader) {
    std::string data(70000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 31 + 7);
    }
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(WritePayloadRecord(".\\ZelvorUpdater.exe", 133003644600000000ull, Bytes(data), data.size(), out));
    const PayloadRecordView view = ReadPayloadRecord(out.data(), out.size());
    ASSERT_EQ(view.kind, PayloadRecordKind::Record);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.name), view.nameLength), ".\\ZelvorUpdater.exe");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data), view.dataSize), data);
    // 19 is the name's byte count, a dot, a backslash and 17 more; the record is header, name and
    // data with nothing else.
    EXPECT_EQ(out.size(), kPayloadHeaderSize + 19 + data.size());

    std::vector<std::uint8_t> empty;
    // A null data pointer with size 0 is accepted and reads back with data size 0.
    ASSERT_TRUE(WritePayloadRecord("zero", 0, nullptr, 0, empty));
    EXPECT_EQ(ReadPayloadRecord(empty.data(), empty.size()).dataSize, 0u);
}

// Each name would make the reader report Malformed; the writer must return false and append
// nothing.
TEST(WritePayloadRecord, RefusesWhatTheReaderWouldRefuseAndLeavesOutputAlone) {
    std::vector<std::uint8_t> out = {1, 2, 3};
    const std::string data = "x";
    for (const std::string& name : {std::string(), std::string("..\\x"), std::string("C:\\x"), std::string("a/b"),
                                    std::string(260, 'n'), std::string("\xE9")}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(WritePayloadRecord(name, 0, Bytes(data), data.size(), out));
    }
    // A record must fit a 32-bit resource size.
    EXPECT_FALSE(WritePayloadRecord("big", 0, Bytes(data), std::size_t{0xFFFFFFFFu} - kPayloadHeaderSize, out));
    // After every refusal the earlier bytes are unchanged and nothing was appended.
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
}

} // namespace
