// The PE32 and PE32+ reader over handmade images: the resource tree it finds, and the damaged images it refuses.
#include <gtest/gtest.h>

#include <functional>

#include "tests/pe/PeFixture.h"
#include "pe/PeImage.h"

namespace {

// Overwrites four bytes in place through a pointer into the vector, so `at + 4` must already lie
// within the image; unlike PutLe32 it never grows the vector.
void Put32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value) { WriteLe32(&image[at], value); }

// Two types, a named resource and two languages: the tree's offsets in the fixture's section are
// root 0 (2 entries), names of type 6 at 32, languages of 459 at 56 (2 entries), names of type 10 at 88,
// languages of "DATA" at 112, then the data entries at 136.
std::vector<FixtureResource> SmallTree() {
    // Given sorted, as the fixture asks for a well-formed tree: type 6 before 10, and language
    // 0x0009 before 0x0809 under name 459. The second resource's code page 0 shows that the reader
    // passes the field through instead of defaulting it.
    return {{Id(6), Id(459), Id(0x0009), BytesOf("english"), 1252},
            {Id(6), Id(459), Id(0x0809), BytesOf("british!"), 0},
            {Id(10), Name(u"DATA"), Id(0), BytesOf("xyz"), 1252}};
}
// Offsets are counted from the root, so they add to the root's file offset; the data entries sit
// one kPeResourceDataEntrySize apart, in the order of the leaves.
constexpr std::size_t kRoot = kFixtureResourceOffset;
constexpr std::size_t kLanguagesOf459 = kRoot + 56;
constexpr std::size_t kDataEntries = kRoot + 136;

// The checksum handed to BuildPeImage must come back both as the parsed value and at the offset
// the reader reports for it. The machine 0x14C is the value the header view reports as
// kPeMachineI386 for this fixture, and subsystem 2 is the GUI one the fixture writes.
TEST(PeImage, ReadsHeadersSectionsAndTheResourceTree) {
    const std::vector<std::uint8_t> bytes = BuildPeImage(SmallTree(), 0x1234);
    PeImage image;
    std::string error;
    ASSERT_TRUE(ParsePeImage(bytes.data(), bytes.size(), image, error)) << error;
    EXPECT_EQ(image.peOffset, kFixturePeOffset);
    EXPECT_EQ(image.machine, 0x14C);
    EXPECT_EQ(image.subsystem, 2);
    EXPECT_EQ(image.checkSum, 0x1234u);
    EXPECT_EQ(ReadLe32(&bytes[image.checkSumOffset]), 0x1234u);
    ASSERT_EQ(image.sections.size(), 1u);
    EXPECT_EQ(image.sections[0].name, ".rsrc");
    EXPECT_EQ(image.sections[0].rawOffset, kFixtureResourceOffset);
    ASSERT_EQ(image.directories.size(), 16u);
    EXPECT_EQ(image.directories[kPeDirectoryResource].address, kFixtureResourceRva);

    // Leaves come out in tree order, depth first: both languages of type 6, then type 10's named
    // leaf, which also matches the order of the data entries.
    ASSERT_EQ(image.resources.size(), 3u);
    const PeResource& english = image.resources[0];
    EXPECT_EQ(english.type, Id(6));
    EXPECT_EQ(english.name, Id(459));
    EXPECT_EQ(english.language, Id(0x0009));
    EXPECT_EQ(english.size, 7u);
    EXPECT_EQ(english.codePage, 1252u);
    EXPECT_EQ(std::string(bytes.begin() + english.dataOffset, bytes.begin() + english.dataOffset + english.size),
              "english");
    EXPECT_EQ(english.dataEntryOffset, kDataEntries);
    // nameEntryOffset points at the directory entry itself, whose low 16 bits hold the numeric
    // name 459.
    EXPECT_EQ(ReadLe16(&bytes[english.nameEntryOffset]), 459);

    EXPECT_EQ(image.resources[1].language, Id(0x0809));
    EXPECT_EQ(image.resources[1].codePage, 0u);
    EXPECT_EQ(image.resources[1].dataEntryOffset, kDataEntries + kPeResourceDataEntrySize);
    EXPECT_EQ(image.resources[2].name, Name(u"DATA"));
    // Named keys compare by their text, not merely by both being names.
    EXPECT_FALSE(image.resources[2].name == Name(u"DATB"));
    EXPECT_EQ(
        std::string(bytes.begin() + image.resources[2].dataOffset, bytes.begin() + image.resources[2].dataOffset + 3),
        "xyz");
}

// Zeroing both the address and the size of the resource directory entry makes the reader report no
// resources rather than an error.
TEST(PeImage, AnImageWithoutResourcesHasNone) {
    std::vector<std::uint8_t> bytes = BuildPeImage(SmallTree());
    Put32(bytes, kFixtureResourceDirectoryField, 0);
    Put32(bytes, kFixtureResourceDirectoryField + 4, 0);
    PeImage image;
    std::string error;
    ASSERT_TRUE(ParsePeImage(bytes.data(), bytes.size(), image, error)) << error;
    EXPECT_TRUE(image.resources.empty());
}

// Every cut of the file short of a structure the reader needs; each copy is exactly as long as the cut, so that a
// read past it is caught by the address sanitizer.
TEST(PeImage, RefusesTruncatedImages) {
    // Each size falls inside a different structure: the DOS header, the signature, the file
    // header, the optional header, the section table, the root directory, a names directory, the
    // data entries, and the names and data past them.
    const std::vector<std::uint8_t> whole = BuildPeImage(SmallTree());
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{63}, kFixturePeOffset + 3, kFixturePeOffset + 23,
          kFixtureOptionalHeader + 100, kFixtureSectionTable + 39, std::size_t{kRoot + 15}, std::size_t{kRoot + 40},
          kDataEntries + 20, std::size_t{kRoot + 210}}) {
        std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        PeImage image;
        std::string error;
        EXPECT_FALSE(ParsePeImage(cut.data(), cut.size(), image, error)) << size;
        // A refusal always comes with a reason.
        EXPECT_FALSE(error.empty()) << size;
    }
}

// One way of corrupting an untouched fixture image; `name` also names the generated test.
struct Damage {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> apply;
    const char* error; // part of the reason given
};

// AsPe32Plus shortens the header padding by the 16 bytes the optional header grows, so the file
// size and every section offset stay the same.
TEST(PeImage, ReadsThePe32PlusFormOfTheTwin) {
    const std::vector<std::uint8_t> pe32 = BuildPeImage(SmallTree(), 0x1234);
    const std::vector<std::uint8_t> bytes = AsPe32Plus(pe32);
    ASSERT_EQ(bytes.size(), pe32.size());
    PeImage image;
    std::string error;
    ASSERT_TRUE(ParsePeImage(bytes.data(), bytes.size(), image, error)) << error;
    EXPECT_EQ(image.machine, kPeMachineAmd64);
    EXPECT_EQ(image.magic, kPe32PlusMagic);
    EXPECT_EQ(image.imageBase, 0x400000u);
    EXPECT_EQ(image.subsystem, 2);
    EXPECT_EQ(image.checkSum, 0x1234u);
    // The checksum field has the same offset in both forms, so only the directories move, from 96
    // to 112.
    EXPECT_EQ(image.checkSumOffset, kFixtureOptionalHeader + kPeOptionalCheckSum);
    EXPECT_EQ(image.directoriesOffset, kFixtureOptionalHeader + 112);
    ASSERT_EQ(image.directories.size(), 16u);
    EXPECT_EQ(image.directories[kPeDirectoryResource].address, kFixtureResourceRva);
    ASSERT_EQ(image.resources.size(), 3u);
    EXPECT_EQ(image.resources[2].name, Name(u"DATA"));

    // 16 directories need 112 + 128 bytes of optional header: one byte less, and they do not fit.
    std::vector<std::uint8_t> short_ = bytes;
    // Only the low byte of the 16-bit size field is written; its high byte is already 0, so 240
    // becomes 239.
    short_[kFixturePeOffset + 4 + kPeFileHeaderOptionalSize] = 239;
    EXPECT_FALSE(ParsePeImage(short_.data(), short_.size(), image, error));
    EXPECT_NE(error.find("16 data directories do not fit"), std::string::npos) << error;
}

class PeImageDamage : public testing::TestWithParam<Damage> {};

// Each case starts from a freshly built image, so damages never combine.
TEST_P(PeImageDamage, IsRefused) {
    std::vector<std::uint8_t> bytes = BuildPeImage(SmallTree());
    GetParam().apply(bytes);
    PeImage image;
    std::string error;
    EXPECT_FALSE(ParsePeImage(bytes.data(), bytes.size(), image, error));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// Entries sit after a directory's 16-byte header, so `kRoot + 16 + 4` is the offset field of the
// root's first entry. A set high bit makes that field point to a subdirectory, and 0 then points
// back at the root. A clear high bit with 136 points to a data entry at the type level. `kRoot +
// 88 + 16` is the name field of type 10's first entry.
INSTANTIATE_TEST_SUITE_P(
    PeImage, PeImageDamage,
    testing::Values(
        Damage{"NoDosMagic", [](auto& b) { b[1] = 'X'; }, "no DOS header"},
        Damage{"PeOffsetPastTheEnd", [](auto& b) { Put32(b, kPeNewHeaderField, 0xFFFFFFF0u); },
               "lies outside the file"},
        Damage{"NoPeSignature", [](auto& b) { b[kFixturePeOffset + 1] = 'X'; }, "no PE signature"},
        Damage{"NeitherPe32NorPe32Plus", [](auto& b) { b[kFixtureOptionalHeader + 1] = 0x03; },
               "neither a PE32 nor a PE32+ image (optional header magic 0x30b)"},
        Damage{"OptionalHeaderShorterThanItsMagic",
               [](auto& b) { b[kFixturePeOffset + 4 + kPeFileHeaderOptionalSize] = 1; }, "too short"},
        Damage{"TooManyDirectories", [](auto& b) { Put32(b, kFixtureOptionalHeader + kPeOptionalDirectoryCount, 17); },
               "17 data directories do not fit"},
        Damage{"SectionTableOutside", [](auto& b) { b[kFixturePeOffset + 4 + kPeFileHeaderSectionCount] = 0xFF; },
               "section table"},
        Damage{"ResourceDirectoryOutsideTheSections", [](auto& b) { Put32(b, kFixtureResourceDirectoryField, 0x7000); },
               "resource directory (0x7000"},
        Damage{"ResourceDirectoryLongerThanTheSection",
               [](auto& b) { Put32(b, kFixtureResourceDirectoryField + 4, 0x10000); }, "lies outside"},
        Damage{"SectionBytesPastTheEnd",
               [](auto& b) { Put32(b, kFixtureSectionTable + kPeSectionRawOffset, 0xFFFFFF00u); }, "lies outside"},
        Damage{"SubdirectoryOutside", [](auto& b) { Put32(b, kRoot + 16 + 4, kPeResourceHighBit | 0x7FFFFFF0u); },
               "lies outside the resource section"},
        Damage{"EntriesRunOutside", [](auto& b) { b[kRoot + kPeResourceDirectoryIdCount] = 0xFF; },
               "run outside the resource section"},
        Damage{"RootReachedAgain", [](auto& b) { Put32(b, kRoot + 16 + 4, kPeResourceHighBit | 0); }, "reached twice"},
        Damage{"DataAtTheTypeLevel", [](auto& b) { Put32(b, kRoot + 16 + 4, 136); }, "above the language level"},
        Damage{"FourthLevel", [](auto& b) { Put32(b, kLanguagesOf459 + 16 + 4, kPeResourceHighBit | 0); },
               "fourth directory level"},
        Damage{"DataEntryOutside", [](auto& b) { Put32(b, kLanguagesOf459 + 16 + 4, 0x7FFFFFF0u); }, "data entry at"},
        Damage{"DataOutsideTheFile", [](auto& b) { Put32(b, kDataEntries + kPeResourceDataRva, 0x00FFFFF0u); },
               "lies outside the file's sections"},
        Damage{"DataSizePastTheSection", [](auto& b) { Put32(b, kDataEntries + kPeResourceDataSize, 0xFFFFFFF0u); },
               "lies outside"},
        Damage{"IdWiderThan16Bits", [](auto& b) { Put32(b, kRoot + 16, 0x10006); }, "does not fit 16 bits"},
        Damage{"NameOutside", [](auto& b) { Put32(b, kRoot + 88 + 16, kPeResourceHighBit | 0x7FFFFFFFu); },
               "resource name at"},
        Damage{"NameLengthOutside",
               [](auto& b) {
                   // The image is parsed first so that the name offset read next comes from a tree
                   // the reader accepts.
                   PeImage image;
                   std::string error;
                   ASSERT_TRUE(ParsePeImage(b.data(), b.size(), image, error));
                   // The entry names "DATA", so the high bit is set; the low bits give the name's
                   // offset from the root, where the 16-bit length comes first.
                   const std::size_t name = kRoot + (ReadLe32(&b[kRoot + 88 + 16]) & ~kPeResourceHighBit);
                   // Little-endian 0x03E8 is 1000, under the 1024 limit, so only the section bound
                   // can refuse it.
                   b[name] = 0xE8; // 1000 characters: within the longest name, beyond the section
                   b[name + 1] = 0x03;
               },
               "runs outside the resource section"},
        Damage{"NameLengthOverTheLongest",
               [](auto& b) {
                   const std::size_t name = kRoot + (ReadLe32(&b[kRoot + 88 + 16]) & ~kPeResourceHighBit);
                   // A length of 65535 would also run past the section, yet the expected reason is
                   // the 1024 limit, so the length is checked before the bounds.
                   b[name] = 0xFF;
                   b[name + 1] = 0xFF;
               },
               "more than 1024"}),
    [](const testing::TestParamInfo<Damage>& param) { return param.param.name; });

// The fields run name, virtual size, virtual address, raw size, raw offset. PeRvaToFileOffset
// takes the file size, then the address and the length. Here 0x1010 lies 0x10 into .a, giving
// 0x400 + 0x10 = 0x410.
TEST(PeImage, MapsAddressesOnlyToBytesStoredAndMapped) {
    PeImage image;
    image.sections.push_back(PeSection{".a", 0x100, 0x1000, 0x200, 0x400, 0}); // 0x100 mapped of 0x200 stored
    image.sections.push_back(PeSection{".b", 0, 0x2000, 0x80, 0x600, 0});      // no virtual size: raw size counts
    std::uint32_t offset = 0;
    // 0x1010 + 0xF0 ends exactly at 0x1100, the end of the 0x100 mapped bytes, so 0xF1 is one byte
    // past them.
    EXPECT_TRUE(PeRvaToFileOffset(image, 0x1000, 0x1010, 0xF0, offset));
    EXPECT_EQ(offset, 0x410u);
    EXPECT_FALSE(PeRvaToFileOffset(image, 0x1000, 0x1010, 0xF1, offset)); // past the virtual size
    EXPECT_FALSE(PeRvaToFileOffset(image, 0x1000, 0x0FFF, 1, offset));    // before the section
    EXPECT_TRUE(PeRvaToFileOffset(image, 0x1000, 0x2000, 0x80, offset));
    EXPECT_EQ(offset, 0x600u);
    // .b's stored bytes end at 0x600 + 0x80 = 0x680, one byte beyond a file of 0x67F.
    EXPECT_FALSE(PeRvaToFileOffset(image, 0x67F, 0x2000, 0x80, offset)); // the file ends inside the bytes
    // 0xFFFFFFFF + 2 wraps past 32 bits and is refused instead of landing on a low address.
    EXPECT_FALSE(PeRvaToFileOffset(image, 0x1000, 0xFFFFFFFFu, 2, offset));
}

} // namespace

// A tree whose leaves would each keep a copy of long names: refused before its memory grows with leaves times names.
TEST(PeImage, BoundsTheNamesItKeeps) {
    // Each case counts the leaves to build, the length of the name they share, and whether the
    // reader should accept the tree.
    const struct {
        const char* label;
        std::size_t nameLength;
        std::size_t leaves;
        bool accepted;
    } cases[] = {
        {"one name of the longest length", kPeMaxResourceNameLength, 1, true},
        {"one name one character longer", kPeMaxResourceNameLength + 1, 1, false},
        // 1025 leaves of 1024 characters pass the bound of 2^20 characters kept.
        {"the longest name under 1025 leaves", kPeMaxResourceNameLength, 1025, false},
        {"the longest name under 1024 leaves", kPeMaxResourceNameLength, 1024, true},
    };
    // The bound kPeMaxResourceNameUnits is 2^20: 1024 leaves times 1024 characters reach it
    // exactly and are accepted, while 1025 leaves exceed it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<FixtureResource> resources;
        for (std::size_t i = 0; i < c.leaves; ++i) {
            // Every leaf shares one long type name but has its own numeric name i + 1, so each
            // leaf keeps its own copy of the long name. Since leaves never exceed 1025, i + 1 fits
            // 16 bits.
            resources.push_back(FixtureResource{
                Name(std::u16string(c.nameLength, u'x')), Id(static_cast<std::uint16_t>(i + 1)), Id(0), {}, 1252});
        }
        const std::vector<std::uint8_t> bytes = BuildPeImage(resources);
        PeImage image;
        std::string error;
        EXPECT_EQ(ParsePeImage(bytes.data(), bytes.size(), image, error), c.accepted) << error;
        if (c.accepted) {
            EXPECT_EQ(image.resources.size(), c.leaves);
        } else {
            // On refusal, the resources kept so far must stay within the bound, showing that the
            // reader stops before its memory exceeds it.
            EXPECT_TRUE(image.resources.size() * c.nameLength <= kPeMaxResourceNameUnits) << "stopped in time";
        }
    }
}
