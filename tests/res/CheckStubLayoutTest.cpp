// The layout check over images made in memory: a stub that matches, and one breakage per case that it must report.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/pe/PeFixture.h"
#include "tests/res/StubFixture.h"
#include "tools/inspect/CheckStubLayout.h"
#include "tools/inspect/StubLayout.h"

namespace {

using Resources = std::vector<FixtureResource>;

// Returns the one resource whose type, name and language ids all match, with language defaulting
// to 0. A miss fails the test through EXPECT_NE, so the failing case still shows what it looked
// for.
FixtureResource& Find(Resources& resources, std::uint16_t type, std::uint16_t name, std::uint16_t language = 0) {
    auto it = std::find_if(resources.begin(), resources.end(), [&](const FixtureResource& r) {
        return r.type.id == type && r.name.id == name && r.language.id == language;
    });
    EXPECT_NE(it, resources.end());
    return *it;
}
// Removes the first resource that matches all three ids, so a breakage can take away exactly one
// leaf of the tree.
void Erase(Resources& resources, std::uint16_t type, std::uint16_t name, std::uint16_t language = 0) {
    resources.erase(std::find_if(resources.begin(), resources.end(), [&](const FixtureResource& r) {
        return r.type.id == type && r.name.id == name && r.language.id == language;
    }));
}
// Gives the index of the first resource of the given type, or resources.size() when there is none.
// The cases insert before this index so that a new resource joins its type in list order, because
// BuildPeImage turns list order into the order of directory entries.
std::size_t IndexOfType(const Resources& resources, std::uint16_t type) {
    return static_cast<std::size_t>(
        std::find_if(resources.begin(), resources.end(), [&](const FixtureResource& r) { return r.type.id == type; }) -
        resources.begin());
}

// Builds a PE32 image from the list and runs the check on its bytes. An empty result means the
// stub matched; each string is one difference.
std::vector<std::string> Check(const Resources& resources, StubCheckOptions options = {}) {
    const std::vector<std::uint8_t> image = BuildPeImage(resources);
    return CheckStubLayout(image.data(), image.size(), options);
}

// Puts each difference on its own line, ending in a line feed, so an empty list gives "" and a
// failing assertion prints every difference.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\n";
    }
    return out;
}

// The unchanged fixture passes twice: with no record count asked for, and with expectedRecords set
// to 3, the number of RT_RCDATA records it carries.
TEST(CheckStubLayout, AcceptsAStubThatMatches) {
    EXPECT_EQ(Joined(Check(MatchingResources())), "");
    StubCheckOptions three;
    three.expectedRecords = 3;
    EXPECT_EQ(Joined(Check(MatchingResources(), three)), "");
}

// One case of the parameterised suite: a change made to the matching resources, and what the check
// must then say.
struct Breakage {
    // Becomes the gtest name suffix through the naming lambda at the end of the instantiation, so
    // it must be unique and made of letters and digits only.
    const char* name;
    // Edits the matching list in place before the image is built.
    std::function<void(Resources&)> apply;
    const char* reported;  // a part of the first difference the check must report
    // The exact number of differences; the cases that rename an entry expect 2.
    std::size_t count = 1; // how many differences
};

class CheckStubLayoutBreakage : public testing::TestWithParam<Breakage> {};

// Each case starts from a fresh matching list, so breakages never add up. The size is asserted
// first because differences[0] is read only after that.
TEST_P(CheckStubLayoutBreakage, ReportsIt) {
    Resources resources = MatchingResources();
    GetParam().apply(resources);
    const std::vector<std::string> differences = Check(resources);
    ASSERT_EQ(differences.size(), GetParam().count) << Joined(differences);
    EXPECT_NE(differences[0].find(GetParam().reported), std::string::npos) << differences[0];
}

// The expected text of string 7331, with a real line feed, shared by the two cases that rewrite
// English block 459.
const std::u16string kEnglishFailed =
    u"The installation can't continue (error code = 0x%1!x!).\n You can go back to the web site and try again.";

INSTANTIATE_TEST_SUITE_P(
    CheckStubLayout, CheckStubLayoutBreakage,
    testing::Values(
        Breakage{"VersionResource",
                 [](Resources& r) {
                     // Inserts an RT_VERSION resource just before the manifest, so the other types
                     // keep their list order and the only report is the unexpected type.
                     r.insert(r.begin() + static_cast<std::ptrdiff_t>(IndexOfType(r, kResourceTypeManifest)),
                              FixtureResource{Id(kResourceTypeVersion), Id(1), Id(0), BytesOf("version")});
                 },
                 "RT_VERSION: present, but the stub carries no such resource"},
        Breakage{"CodePageZero", [](Resources& r) { Find(r, kResourceTypeString, 459, 0x0011).codePage = 0; },
                 "RT_STRING 459 language 0x0011: code page 0, expected 1252"},
        Breakage{"NamedEntry",
                 [](Resources& r) {
                     // Places a named RT_RCDATA entry ahead of the numbered records. The report
                     // quotes the name and gives language 0x0000.
                     r.insert(r.begin() + static_cast<std::ptrdiff_t>(IndexOfType(r, kResourceTypeRcdata)),
                              FixtureResource{Id(kResourceTypeRcdata), Name(u"PAYLOAD"), Id(0), BytesOf("zRES")});
                 },
                 "RT_RCDATA \"PAYLOAD\" language 0x0000: named entry"},
        Breakage{"MissingLanguage", [](Resources& r) { Erase(r, kResourceTypeString, 1040, 0x0809); },
                 "RT_STRING 1040 language 0x0809 (English (United Kingdom)): missing"},
        Breakage{"ExtraLanguage",
                 [](Resources& r) {
                     // Copies block 459 in language 0x0404 and relabels it 0x0409. The copy goes
                     // in at a fixed position among the string resources, so the check reports the
                     // extra language and nothing else (count 1).
                     FixtureResource extra = Find(r, kResourceTypeString, 459, 0x0404);
                     extra.language = Id(0x0409);
                     r.insert(r.begin() + static_cast<std::ptrdiff_t>(IndexOfType(r, kResourceTypeString)) + 19, extra);
                 },
                 "RT_STRING 459 language 0x0409: a language the stub does not carry"},
        Breakage{"ExtraBlock",
                 [](Resources& r) {
                     // Works like the case above, but a copy of block 459 language 0x0009 is
                     // renamed to 460, a block id the stub does not carry.
                     FixtureResource extra = Find(r, kResourceTypeString, 459, 0x0009);
                     extra.name = Id(460);
                     r.insert(r.begin() + static_cast<std::ptrdiff_t>(IndexOfType(r, kResourceTypeString)) + 22, extra);
                 },
                 "RT_STRING 460 language 0x0009: a string block the stub does not carry"},
        Breakage{"TrailingSpaceInCaption",
                 [](Resources& r) {
                     // Block 459 holds strings 7328 to 7343, since id = (block - 1) * 16 + index.
                     // So the caption at index 2 is (459 - 1) * 16 + 2 = 7330, and the message at
                     // index 3 is 7331. The other 14 entries stay empty.
                     std::vector<std::u16string> entries(16);
                     entries[2] = u"Zelvor Updater ";
                     entries[3] = kEnglishFailed;
                     Find(r, kResourceTypeString, 459, 0x0009).data = EncodeBlock(entries);
                 },
                 "string 7330 is \"Zelvor Updater \", expected \"Zelvor Updater\""},
        Breakage{"BackslashNInsteadOfLineFeed",
                 [](Resources& r) {
                     std::vector<std::u16string> entries(16);
                     entries[2] = u"Zelvor Updater";
                     entries[3] = kEnglishFailed;
                     // Swaps the single line feed for two characters, a backslash and an n. The
                     // report escapes that backslash, which is why the expected text carries it
                     // doubled.
                     entries[3].replace(entries[3].find(u'\n'), 1, u"\\n");
                     Find(r, kResourceTypeString, 459, 0x0009).data = EncodeBlock(entries);
                 },
                 "string 7331 is \"The installation can't continue (error code = 0x%1!x!).\\\\n You"},
        Breakage{"TextAtAnotherPosition",
                 [](Resources& r) {
                     // Block 1040 holds strings 16624 to 16639. The text stays at index 11 (string
                     // 16635), and a stray "x" at index 12 becomes string 16636, where the stub
                     // has an empty string.
                     std::vector<std::u16string> entries(16);
                     entries[11] = u"Zelvor Pack is not supported on this version of Windows.";
                     entries[12] = u"x";
                     Find(r, kResourceTypeString, 1040, 0x0009).data = EncodeBlock(entries);
                 },
                 "string 16636 is \"x\", expected \"\""},
        Breakage{"BytesAfterTheEntries",
                 [](Resources& r) {
                     // Appends two zero bytes after the 16 entries; the report counts this
                     // surplus.
                     std::vector<std::uint8_t>& data = Find(r, kResourceTypeString, 1040, 0x0007).data;
                     data.insert(data.end(), {0, 0});
                 },
                 "RT_STRING 1040 language 0x0007 (German): 2 bytes after the 16 entries"},
        Breakage{"BlockCutShort", [](Resources& r) { Find(r, kResourceTypeString, 1040, 0x0007).data.resize(40); },
                 "the 16 entries run past the block's 40 bytes"},
        Breakage{"RecordGap", [](Resources& r) { Erase(r, kResourceTypeRcdata, 1002); },
                 "RT_RCDATA: ids 1001, 1003; expected 1001 to 1002 without gaps"},
        Breakage{"RecordsFrom1000", [](Resources& r) { Find(r, kResourceTypeRcdata, 1001).name = Id(1000); },
                 "RT_RCDATA: ids 1000, 1002-1003; expected 1001 to 1003 without gaps"},
        Breakage{"NotARecord",
                 [](Resources& r) { Find(r, kResourceTypeRcdata, 1002).data = BytesOf("MZ not a record"); },
                 "RT_RCDATA 1002 language 0x0000: not a payload record"},
        Breakage{"RecordWithTrailingByte", [](Resources& r) { Find(r, kResourceTypeRcdata, 1003).data.push_back(0); },
                 "RT_RCDATA 1003 language 0x0000: the record takes 51 bytes, the resource has 52"},
        Breakage{"RecordNotNeutral", [](Resources& r) { Find(r, kResourceTypeRcdata, 1003).language = Id(0x0409); },
                 "RT_RCDATA 1003 language 0x0409: expected language neutral (0)"},
        Breakage{"RecordsOutOfOrder",
                 [](Resources& r) {
                     // Swaps the first two RT_RCDATA resources. Since BuildPeImage keeps list
                     // order, the names directory then lists 1002 before 1001, and the check flags
                     // 1001.
                     const std::size_t first = IndexOfType(r, kResourceTypeRcdata);
                     std::swap(r[first], r[first + 1]); // 1002 stored before 1001
                 },
                 "RT_RCDATA 1001 language 0x0000: out of order or repeated"},
        Breakage{"PngIcon",
                 [](Resources& r) {
                     // Overwrites the first 8 bytes of icon image 4 with the PNG file signature.
                     std::vector<std::uint8_t>& data = Find(r, kResourceTypeIcon, 4).data;
                     const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
                     std::copy(png, png + 8, data.begin());
                 },
                 "RT_ICON 4 language 0x0000: stored as PNG"},
        Breakage{"IconImageCut", [](Resources& r) { Find(r, kResourceTypeIcon, 2).data.resize(2200); },
                 "RT_ICON 2 language 0x0000: 2200 bytes, expected 2216"},
        Breakage{"IconImageHalfHeight", [](Resources& r) { Find(r, kResourceTypeIcon, 6).data[8] = 16; },
                 "RT_ICON 6 language 0x0000: bitmap 16 x 16, expected 16 x 32"},
        Breakage{"MissingIconImage", [](Resources& r) { Erase(r, kResourceTypeIcon, 6); }, "RT_ICON 6: missing"},
        Breakage{"GroupColourCount", [](Resources& r) { Find(r, kResourceTypeGroupIcon, 25491).data[6 + 2] = 16; },
                 "entry 1: colour count 16, reserved 0, planes 1, 8 bits per pixel; expected 0, 0, 1, 8"},
        Breakage{"GroupEntryBytes", [](Resources& r) { Find(r, kResourceTypeGroupIcon, 25491).data[6 + 8] ^= 1; },
                 "RT_GROUP_ICON 25491 language 0x0000 entry 1: 3753 bytes, expected 3752"},
        Breakage{"GroupEntryId", [](Resources& r) { Find(r, kResourceTypeGroupIcon, 25491).data[6 + 14 + 12] = 7; },
                 "entry 2: image id 7, expected 2"},
        Breakage{"OtherIconGroup", [](Resources& r) { Find(r, kResourceTypeGroupIcon, 25491).name = Id(1); },
                 "RT_GROUP_ICON 1 language 0x0000: an icon group other than 25491", 2},
        Breakage{"ManifestByte", [](Resources& r) { Find(r, kResourceTypeManifest, 1).data[300] ^= 0x20; },
                 "RT_MANIFEST 1 language 0x0000: differs from the expected manifest at byte 300"},
        Breakage{"ManifestOtherId", [](Resources& r) { Find(r, kResourceTypeManifest, 1).name = Id(2); },
                 "RT_MANIFEST 2 language 0x0000: a manifest id other than 1", 2},
        Breakage{"ManifestMissing", [](Resources& r) { Erase(r, kResourceTypeManifest, 1); }, "RT_MANIFEST: missing"}),
    [](const testing::TestParamInfo<Breakage>& param) { return param.param.name; });

// Three unrelated breakages in one image must give three separate differences. The manifest, one
// byte longer, is reported as 614 bytes against the expected 613.
TEST(CheckStubLayout, ReportsEveryDifferenceNotJustTheFirst) {
    Resources resources = MatchingResources();
    Find(resources, kResourceTypeManifest, 1).data.push_back(0);
    Find(resources, kResourceTypeString, 459, 0x0005).codePage = 0;
    Erase(resources, kResourceTypeString, 459, 0x0006);
    const std::vector<std::string> differences = Check(resources);
    ASSERT_EQ(differences.size(), 3u) << Joined(differences);
    EXPECT_NE(Joined(differences).find("614 bytes, expected 613"), std::string::npos);
}

// With expectedRecords at 64, the fixture's 3 records give exactly one difference and no other
// record report.
TEST(CheckStubLayout, ComparesTheRecordCountOnlyWhenAsked) {
    StubCheckOptions sixtyFour;
    sixtyFour.expectedRecords = 64;
    const std::vector<std::string> differences = Check(MatchingResources(), sixtyFour);
    ASSERT_EQ(differences.size(), 1u) << Joined(differences);
    EXPECT_EQ(differences[0], "RT_RCDATA: 3 records, expected 64");
}

// Bytes that do not begin with a DOS header are refused with a single difference, and nothing
// further is checked.
TEST(CheckStubLayout, RefusesWhatIsNotAnImage) {
    const std::vector<std::uint8_t> text = BytesOf("not an executable at all, but long enough to have a DOS header...");
    const std::vector<std::string> differences = CheckStubLayout(text.data(), text.size(), {});
    ASSERT_EQ(differences.size(), 1u);
    EXPECT_EQ(differences[0], "not a readable PE image: no DOS header");
}

// The x86-64 twin passes only when asked for, and the product only when it is not: each is named for what it is.
TEST(CheckStubLayout, TellsTheTwinFromTheProduct) {
    const std::vector<std::uint8_t> product = BuildPeImage(MatchingResources());
    // AsPe32Plus rewrites the same image in the PE32+ layout for machine 0x8664.
    const std::vector<std::uint8_t> twin = AsPe32Plus(product);
    StubCheckOptions expectTwin;
    expectTwin.twin = true;
    // With twin set, the twin passes with no difference. With default options the twin is named as
    // such, and the PE32 product fails when twin is asked for.
    EXPECT_EQ(Joined(CheckStubLayout(twin.data(), twin.size(), expectTwin)), "");
    EXPECT_EQ(Joined(CheckStubLayout(twin.data(), twin.size(), {})),
              "an x86-64 twin (machine 0x8664, PE32+), a test vehicle that is never shipped: the stub is machine "
              "0x14c, PE32\n");
    EXPECT_EQ(Joined(CheckStubLayout(product.data(), product.size(), expectTwin)),
              "machine 0x014c, optional header magic 0x010b: expected the x86-64 twin, machine 0x8664 and PE32+\n");

    // Copies the product and changes only its machine field, at the PE signature plus 4, to 0x01C4
    // in little-endian order. The magic stays 0x010b, so only the machine differs from what
    // default options expect.
    std::vector<std::uint8_t> arm = product; // a PE32 image for another machine
    arm[kFixturePeOffset + 4] = 0xC4;
    arm[kFixturePeOffset + 5] = 0x01;
    EXPECT_EQ(Joined(CheckStubLayout(arm.data(), arm.size(), {})),
              "machine 0x01c4, optional header magic 0x010b: expected machine 0x14c and PE32\n");
}

} // namespace
