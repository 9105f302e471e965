// Tests of the demo payload: its shape by id, its totals around the two programs, and its determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "payload/PayloadRecord.h"
#include "tests/support/TempFolder.h"
#include "tools/pack/DemoPayload.h"
#include "tools/pack/PackPayload.h"
#include "tools/pack/PayloadList.h"
#include "payload/SuiteNames.h"

namespace {

// Prefix of every versioned record name: the version folder followed by a backslash, the separator
// the payload names use.
const std::string kVersion = ZELVOR_VERSION_FOLDER "\\";

// Uses EXPECT rather than ASSERT so a refused layout still returns, with an empty or partial
// vector; each caller's size check of 64 then stops the test.
std::vector<DemoRecord> Layout(std::uint64_t setupSize, std::uint64_t updaterSize) {
    std::vector<DemoRecord> records;
    std::string error;
    EXPECT_TRUE(DemoPayloadLayout(setupSize, updaterSize, records, error)) << error;
    return records;
}

// The size guard comes first, because `text.size() - tail.size()` would wrap around for a shorter
// text.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(DemoPayloadLayout, HasTheRolesOfTheRealPayloadById) {
    const std::vector<DemoRecord> records = Layout(18432, 18432);
    ASSERT_EQ(records.size(), 64u);
    const std::vector<std::string> tags = {"en", "cs", "da", "de", "el",    "en-gb", "es", "fi",
                                           "fr", "it", "ja", "ko", "nl",    "no",    "pl", "pt-br",
                                           "ru", "sv", "th", "tr", "zh-cn", "zh-tw"};
    std::map<std::string, int> interfaceFiles;
    std::string languageLibrary;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const DemoRecord& r = records[i];
        SCOPED_TRACE(r.name);
        // Ids run from 1001 upwards with no gaps, which lets the rest of the file index a record
        // as `records[id - 1001]`.
        EXPECT_EQ(r.id, 1001 + i);
        EXPECT_TRUE(IsAcceptedPayloadName(reinterpret_cast<const std::uint8_t*>(r.name.data()), r.name.size()));
        // Only letters, digits, dot, underscore, backslash and hyphen are allowed, so names use
        // backslash separators and have no spaces or forward slashes.
        EXPECT_TRUE(std::regex_match(r.name, std::regex(R"([A-Za-z0-9._\\-]+)")));
        if (r.id == 1001 || r.id == 1036) {
            EXPECT_TRUE(std::regex_match(r.name, std::regex(R"(3\.1\.2206\.4417\\[^\\]+\.exe)")));
        } else if (r.id >= 1002 && r.id <= 1034) {
            // Ids 1002 to 1034 are 33 files under the HTML folder; the extension counts below add
            // up to the same 33 (9 + 1 + 1 + 21 + 1).
            ASSERT_EQ(r.name.rfind(kVersion + "HTML\\", 0), 0u);
            // Counts by the extension with its leading dot, taken from the last dot in the name.
            ++interfaceFiles[r.name.substr(r.name.rfind('.'))];
        } else if (r.id == 1035 || r.id == 1037 || r.id == 1060) {
            EXPECT_TRUE(std::regex_match(r.name, std::regex(R"(3\.1\.2206\.4417\\[^\\]+\.dll)")));
            if (r.id == 1060) {
                // Keeps the library's name without the version prefix, so the .mui names can be
                // matched against it below.
                languageLibrary = r.name.substr(kVersion.size());
            }
        } else if (r.id >= 1038 && r.id <= 1059) {
            // Each id selects its language tag in order: 1038 gives "en" and 1059 gives "zh-tw",
            // 22 ids for the 22 tags.
            const std::string prefix = kVersion + tags[r.id - 1038] + "\\";
            EXPECT_EQ(r.name.rfind(prefix, 0), 0u);
            EXPECT_TRUE(EndsWith(r.name, ".mui"));
        } else if (r.id == 1061 || r.id == 1064) {
            // Ids 1061 and 1064 are programs at the top level, marked by a leading ".\" rather
            // than the version folder.
            EXPECT_TRUE(std::regex_match(r.name, std::regex(R"(\.\\[^\\]+\.exe)")));
        }
    }
    EXPECT_EQ(interfaceFiles,
              (std::map<std::string, int>{{".html", 9}, {".css", 1}, {".js", 1}, {".gif", 21}, {".png", 1}}));
    // The language files belong to library 1060.
    for (std::uint32_t id = 1038; id <= 1059; ++id) {
        // Each language file is named after the library plus ".mui"; for a library "x.dll" the
        // name ends in "\x.dll.mui".
        EXPECT_TRUE(EndsWith(records[id - 1001].name, "\\" + languageLibrary + ".mui"));
    }
    // The two records whose bytes are the real programs: the updater at the top level (1062) and
    // its setup under the version folder (1063).
    EXPECT_EQ(records[1062 - 1001].name, ".\\ZelvorUpdater.exe");
    EXPECT_EQ(records[1062 - 1001].content, DemoContent::Updater);
    EXPECT_EQ(records[1063 - 1001].name, ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe");
    EXPECT_EQ(records[1063 - 1001].content, DemoContent::Setup);
    const auto topLevel =
        std::count_if(records.begin(), records.end(), [](const DemoRecord& r) { return r.name.rfind(".\\", 0) == 0; });
    const auto versioned = std::count_if(records.begin(), records.end(),
                                         [](const DemoRecord& r) { return r.name.rfind(kVersion, 0) == 0; });
    // The three top-level records are 1061, 1062 and 1064; the other 61 of the 64 are under the
    // version folder.
    EXPECT_EQ(topLevel, 3);
    EXPECT_EQ(versioned, 61);
}

TEST(DemoPayloadLayout, KeepsTheTotalsWhateverTheProgramsWeigh) {
    // Pairs range from tiny programs to a pair that sums to 1,099,799, the largest sum this test
    // shows being accepted.
    for (const auto& [setup, updater] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {18432, 18432}, {60, 60}, {400000, 300000}, {1099799 - 60, 60}}) {
        SCOPED_TRACE(std::to_string(setup) + " + " + std::to_string(updater));
        const std::vector<DemoRecord> records = Layout(setup, updater);
        ASSERT_EQ(records.size(), 64u);
        std::uint64_t data = 0, withHeaders = 0, smallest = ~0ull, largest = 0, smallestRecord = ~0ull,
                      largestRecord = 0;
        for (const DemoRecord& r : records) {
            data += r.size;
            // A record's size is the fixed header plus the name plus the data; the packed files in
            // the write test add up to the same 4,381,200.
            const std::uint64_t record = kPayloadHeaderSize + r.name.size() + r.size;
            withHeaders += record;
            smallest = std::min(smallest, r.size);
            largest = std::max(largest, r.size);
            smallestRecord = std::min(smallestRecord, record);
            largestRecord = std::max(largestRecord, record);
        }
        // The totals are the same for every pair, so the other records must absorb whatever the
        // two programs weigh.
        EXPECT_EQ(data, 4377757u);
        EXPECT_EQ(withHeaders, 4381200u);
        EXPECT_EQ(smallest, 46u);
        EXPECT_EQ(largest, 1182208u);
        // The smallest record is 95 bytes. With a 52-byte updater, its 19-byte name
        // ".\ZelvorUpdater.exe" plus the header reach that same 95, as the refusal test below
        // notes.
        EXPECT_EQ(smallestRecord, 95u);
        EXPECT_EQ(largestRecord, 1182252u);
        // The program sizes pass through unchanged; only the other records are adjusted.
        EXPECT_EQ(records[1063 - 1001].size, setup);
        EXPECT_EQ(records[1062 - 1001].size, updater);
    }
}

TEST(DemoPayloadLayout, RefusesProgramsThatBreakTheShape) {
    std::vector<DemoRecord> records;
    std::string error;
    EXPECT_FALSE(DemoPayloadLayout(1099800, 47, records, error)); // nothing left for the balancing library
    // A setup of 2,000,000 bytes alone is far past the 1,099,799 that the totals test accepts.
    EXPECT_FALSE(DemoPayloadLayout(2000000, 10, records, error));
    EXPECT_FALSE(DemoPayloadLayout(46, 20000, records, error)); // would tie the smallest data size
    EXPECT_FALSE(DemoPayloadLayout(20000, 52, records, error)); // a record of 95 bytes would tie bg.gif's
    // Only the state after the last refusal is checked: an error is set and no records are left
    // behind.
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(records.empty());
}

TEST(DemoFillerContent, IsSeededTypedAndNeverBlank) {
    const std::vector<DemoRecord> records = Layout(18432, 18432);
    // Collects every filler body so that any two records with identical bytes are caught.
    std::set<std::vector<std::uint8_t>> seen;
    for (const DemoRecord& r : records) {
        // Program records are skipped because their bytes come from the real files, not from
        // filler.
        if (r.content == DemoContent::Setup || r.content == DemoContent::Updater) {
            continue;
        }
        SCOPED_TRACE(r.name);
        const std::vector<std::uint8_t> bytes = DemoFillerContent(r);
        ASSERT_EQ(bytes.size(), r.size);
        // A second call must give the same bytes, so the filler depends only on the record.
        EXPECT_EQ(bytes, DemoFillerContent(r));
        EXPECT_TRUE(seen.insert(bytes).second) << "same content as another record";
        // More than 8 distinct byte values rules out a blank or constant fill.
        EXPECT_GT(std::set<std::uint8_t>(bytes.begin(), bytes.end()).size(), 8u);
        // Reads six bytes from each record, which relies on every record holding at least six; the
        // smallest holds 46.
        const std::string head(bytes.begin(), bytes.begin() + 6);
        if (EndsWith(r.name, ".gif")) {
            EXPECT_EQ(head, "GIF89a");
            EXPECT_EQ(bytes.back(), ';');
        } else if (EndsWith(r.name, ".png")) {
            // Only bytes 1 to 3 are compared, since the PNG signature starts with a byte that is
            // not ASCII.
            EXPECT_EQ(head.substr(1, 3), "PNG");
        } else if (EndsWith(r.name, ".html")) {
            EXPECT_EQ(head, "<!DOCT");
        } else if (EndsWith(r.name, ".exe") || EndsWith(r.name, ".dll") || EndsWith(r.name, ".mui")) {
            EXPECT_EQ(head.substr(0, 2), "MZ");
        }
    }
}

TEST(DemoModificationTime, SpansLessThanAQuarterHourWithSomeFractions) {
    std::int64_t first = 0, last = 0;
    int whole = 0, fractional = 0;
    for (std::uint32_t id = 1001; id <= 1064; ++id) {
        std::int64_t seconds = 0;
        std::uint32_t nanoseconds = 0;
        DemoModificationTime(id, seconds, nanoseconds);
        // `first` is seeded from the first id rather than from 0, so the minimum is not pinned to
        // zero.
        first = id == 1001 ? seconds : std::min(first, seconds);
        last = std::max(last, seconds);
        (nanoseconds == 0 ? whole : fractional) += 1;
        EXPECT_EQ(nanoseconds % 100, 0u); // exact in a FILETIME
    }
    // The span counts the last second in full, so it must fit within 900 seconds.
    EXPECT_LT(last + 1 - first, 15 * 60);
    EXPECT_GT(whole, 0);
    EXPECT_GT(fractional, 0);
}

TEST(WriteDemoPayload, WritesAListThatPacksIntoThePayloadsShapeTheSameEachTime) {
    TempFolder folder;
    // A leading 'M' and a zero byte in the middle check that the program bytes come through the
    // list and the packer unaltered.
    std::string setup(23456, 's'), updater(12345, 'u');
    setup[0] = 'M';
    updater[100] = '\0';
    const std::string setupPath = folder.Write("ZelvorUpdaterSetup.exe", setup);
    const std::string updaterPath = folder.Write("ZelvorUpdater.exe", updater);
    std::string error;
    ASSERT_TRUE(WriteDemoPayload(folder / "demo", setupPath, updaterPath, error)) << error;

    std::vector<PayloadEntry> entries;
    ASSERT_TRUE(ReadPayloadList(folder / "demo/payload.tsv", entries, error)) << error;
    ASSERT_EQ(entries.size(), 64u);
    FileFault fault;
    PackSummary summary;
    // Packing writes one file per id, named by RecordFileName, which the loop below reads back.
    ASSERT_TRUE(PackPayload(entries, folder / "packed", PackOptions{}, fault, summary)) << fault.reason;

    std::uint64_t total = 0, firstTime = ~0ull, lastTime = 0;
    std::map<std::string, std::string> contents;
    for (std::uint32_t id = 1001; id <= 1064; ++id) {
        const std::string bytes = ReadFile(folder / ("packed/" + RecordFileName(id)));
        const PayloadRecordView view =
            ReadPayloadRecord(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ASSERT_EQ(view.kind, PayloadRecordKind::Record);
        // Summing the whole packed files reproduces the layout total of header, name and data for
        // all 64 records.
        total += bytes.size();
        std::uint64_t stamp = 0;
        // memcpy reads the 8-byte stamp without assuming alignment, in host byte order.
        std::memcpy(&stamp, bytes.data() + kPayloadTimeStampOffset, 8);
        firstTime = std::min(firstTime, stamp);
        lastTime = std::max(lastTime, stamp);
        contents[std::string(reinterpret_cast<const char*>(view.name), view.nameLength)] =
            std::string(reinterpret_cast<const char*>(view.data), view.dataSize);
    }
    EXPECT_EQ(total, 4381200u);
    // Fifteen minutes in 100-nanosecond ticks, 15 × 60 × 10,000,000, matching the span checked by
    // the modification-time test.
    EXPECT_LT(lastTime - firstTime, 15 * 60 * 10000000ull);
    EXPECT_EQ(contents[ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe"], setup);
    EXPECT_EQ(contents[".\\ZelvorUpdater.exe"], updater);

    // A second run elsewhere gives the same records byte for byte, time stamps included.
    ASSERT_TRUE(WriteDemoPayload(folder / "again", setupPath, updaterPath, error)) << error;
    ASSERT_TRUE(ReadPayloadList(folder / "again/payload.tsv", entries, error)) << error;
    ASSERT_TRUE(PackPayload(entries, folder / "packed-again", PackOptions{}, fault, summary)) << fault.reason;
    for (std::uint32_t id = 1001; id <= 1064; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ReadFile(folder / ("packed/" + RecordFileName(id))),
                  ReadFile(folder / ("packed-again/" + RecordFileName(id))));
    }
}

TEST(WriteDemoPayload, RefusesMissingPrograms) {
    TempFolder folder;
    const std::string program = folder.Write("p.exe", std::string(1000, 'p'));
    std::string error;
    // A missing program in either position is refused, and no list file is left behind.
    EXPECT_FALSE(WriteDemoPayload(folder / "demo", folder / "missing.exe", program, error));
    EXPECT_FALSE(WriteDemoPayload(folder / "demo", program, folder / "missing.exe", error));
    EXPECT_FALSE(std::filesystem::exists(folder / "demo/payload.tsv"));
}

} // namespace
