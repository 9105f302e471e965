// The post-link move of the resource section to a page boundary of the file: every section after it moves along,
// every resource reads the same, and the images it refuses stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/pe/PeFixture.h"
#include "pe/PeChecksum.h"
#include "pe/PeImage.h"
#include "tools/resfix/AlignResourceSection.h"

namespace {

using Image = std::vector<std::uint8_t>;

// Entry 6 of the data directories, 8 bytes each; the refusal below points it at the resource
// section.
constexpr std::size_t kDebugDirectoryField = kFixtureOptionalHeader + kPeOptionalDirectories + 6 * 8;
constexpr std::size_t kChecksumField = kFixtureOptionalHeader + kPeOptionalCheckSum;

// Three resources, one of 3000 bytes, whose bytes are compared before and after the move.
std::vector<FixtureResource> Resources() {
    return {{Id(10), Id(1001), Id(0), BytesOf("first record"), 1252},
            {Id(10), Id(1002), Id(0), BytesOf(std::string(3000, 'r')), 1252},
            {Id(24), Id(1), Id(0), BytesOf("<assembly/>"), 1252}};
}

// The second section header's place: after the first, behind an optional header of either form.
std::size_t SecondSectionHeader(const Image& bytes) {
    // The file header follows the 4-byte signature at P; the optional header's size is read from
    // it, so the same sum finds the second header for PE32 and PE32+.
    const std::size_t fileHeader = kFixturePeOffset + 4;
    return fileHeader + kPeFileHeaderSize + ReadLe16(&bytes[fileHeader + kPeFileHeaderOptionalSize]) +
           kPeSectionHeaderSize;
}

// The fixture with a second section stored after the resources, as the linker puts .reloc, and a checksum.
Image WithTrailingSection(Image bytes) {
    // The new section's raw data starts at the old end of the file, right after the resources, and
    // is filled with 0xA5 so that moved bytes differ from the zero padding.
    const std::uint32_t offset = static_cast<std::uint32_t>(bytes.size());
    bytes.resize(bytes.size() + 0x200, 0xA5);
    const std::size_t header = SecondSectionHeader(bytes);
    std::memcpy(&bytes[header], ".reloc\0\0", 8);
    WriteLe32(&bytes[header + kPeSectionVirtualSize], 0x200);
    WriteLe32(&bytes[header + kPeSectionVirtualAddress], 0x100000);
    WriteLe32(&bytes[header + kPeSectionRawSize], 0x200);
    WriteLe32(&bytes[header + kPeSectionRawOffset], offset);
    // NumberOfSections becomes 2, and the checksum is computed last so that it covers the new
    // header and data.
    bytes[kFixturePeOffset + 4 + kPeFileHeaderSectionCount] = 2;
    WriteLe32(&bytes[kChecksumField], ComputePeChecksum(bytes.data(), bytes.size(), kChecksumField));
    return bytes;
}

// A parse failure is reported, but the image is still returned so the test goes on.
PeImage Parse(const Image& bytes) {
    PeImage image;
    std::string error;
    EXPECT_TRUE(ParsePeImage(bytes.data(), bytes.size(), image, error)) << error;
    return image;
}

// Each resource's bytes are copied by file offset, so comparing the lists before and after the
// move checks that every resource reads the same wherever its bytes now lie.
std::vector<Image> ResourceData(const Image& bytes) {
    std::vector<Image> data;
    for (const PeResource& resource : Parse(bytes).resources) {
        data.emplace_back(bytes.begin() + resource.dataOffset, bytes.begin() + resource.dataOffset + resource.size);
    }
    return data;
}

class AlignResourceSectionForms : public testing::TestWithParam<bool> {};

TEST_P(AlignResourceSectionForms, MovesTheResourcesToAPageAndEverythingAfterThem) {
    Image original = WithTrailingSection(BuildPeImage(Resources()));
    // The PE32+ form is built from a fresh fixture before its trailing section is added, so the
    // second header's place comes from its own optional header.
    if (GetParam()) {
        original = WithTrailingSection(AsPe32Plus(BuildPeImage(Resources())));
    }
    const PeImage before = Parse(original);
    Image bytes = original;
    std::size_t padding = 0;
    std::string error;
    ASSERT_TRUE(AlignResourceSection(bytes, padding, error)) << error;

    // The resource section starts at kFixtureResourceOffset and must begin at kResourcePageSize,
    // so every later byte moves by the difference and the file grows by it.
    const std::size_t shift = kResourcePageSize - kFixtureResourceOffset;
    EXPECT_EQ(padding, shift);
    ASSERT_EQ(bytes.size(), original.size() + shift);
    const PeImage after = Parse(bytes);
    ASSERT_EQ(after.sections.size(), 2u);
    EXPECT_EQ(after.sections[0].rawOffset, kResourcePageSize);
    EXPECT_EQ(after.sections[1].rawOffset, before.sections[1].rawOffset + shift);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(after.sections[i].virtualAddress, before.sections[i].virtualAddress);
        EXPECT_EQ(after.sections[i].rawSize, before.sections[i].rawSize);
    }
    EXPECT_EQ(ResourceData(bytes), ResourceData(original));
    // The bytes of both sections moved unchanged; zeros fill the gap; the checksum matches the new file.
    EXPECT_TRUE(std::equal(original.begin() + kFixtureResourceOffset, original.end(),
                           bytes.begin() + kFixtureResourceOffset + shift));
    EXPECT_TRUE(std::all_of(bytes.begin() + kFixtureResourceOffset, bytes.begin() + kResourcePageSize,
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(ReadLe32(&bytes[kChecksumField]), ComputePeChecksum(bytes.data(), bytes.size(), kChecksumField));

    // Aligned already: nothing to do.
    Image again = bytes;
    ASSERT_TRUE(AlignResourceSection(again, padding, error)) << error;
    EXPECT_EQ(padding, 0u);
    EXPECT_EQ(again, bytes);
}

INSTANTIATE_TEST_SUITE_P(AlignResourceSection, AlignResourceSectionForms, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "Pe32Plus" : "Pe32"; });

struct Refusal {
    const char* name;
    Image image;
    const char* reason;
};

// The security directory points at the old end with 16 bytes, and 16 zero bytes are appended
// there.
Image Signed() {
    Image bytes = BuildPeImage(Resources());
    WriteLe32(&bytes[kFixtureSecurityDirectoryField], static_cast<std::uint32_t>(bytes.size()));
    WriteLe32(&bytes[kFixtureSecurityDirectoryField + 4], 16);
    bytes.resize(bytes.size() + 16);
    return bytes;
}

Image WithoutResources() {
    Image bytes = BuildPeImage(Resources());
    WriteLe32(&bytes[kFixtureResourceDirectoryField], 0);
    WriteLe32(&bytes[kFixtureResourceDirectoryField + 4], 0);
    return bytes;
}

// The debug directory is pointed at the resource section's RVA with 28 bytes, so it lies inside
// the section to be moved.
Image WithDebugDirectory() {
    Image bytes = BuildPeImage(Resources());
    WriteLe32(&bytes[kDebugDirectoryField], kFixtureResourceRva);
    WriteLe32(&bytes[kDebugDirectoryField + 4], 28);
    return bytes;
}

// A section stored across the start of the resource section would be cut in two by the padding.
Image WithOverlappingSection() {
    Image bytes = WithTrailingSection(BuildPeImage(Resources()));
    // Starting 0x100 before the resources, the second section's 0x200 bytes cover the resource
    // section's first 0x100 bytes.
    WriteLe32(&bytes[SecondSectionHeader(bytes) + kPeSectionRawOffset], kFixtureResourceOffset - 0x100);
    return bytes;
}

Image WithFileAlignment(std::uint32_t alignment) {
    Image bytes = BuildPeImage(Resources());
    // The test expects a FileAlignment of 0x300 not to divide kResourcePageSize.
    WriteLe32(&bytes[kFixtureOptionalHeader + kPeOptionalFileAlignment], alignment);
    return bytes;
}

class AlignResourceSectionRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(AlignResourceSectionRefusal, LeavesTheImageAlone) {
    Image bytes = GetParam().image;
    // Padding starts at 7 so that the test sees a refusal reset it to 0; the bytes must equal the
    // untouched image, and the error must contain the case's reason.
    std::size_t padding = 7;
    std::string error;
    EXPECT_FALSE(AlignResourceSection(bytes, padding, error));
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
    EXPECT_EQ(bytes, GetParam().image);
    EXPECT_EQ(padding, 0u);
}

// The refused images are built once, when the values are made, and each case's name becomes its
// test's name; "NotAnImage" is 100 bytes of 'x', with no "MZ".
INSTANTIATE_TEST_SUITE_P(
    AlignResourceSection, AlignResourceSectionRefusal,
    testing::Values(Refusal{"Signed", Signed(), "signed"}, Refusal{"NoResources", WithoutResources(), "no resources"},
                    Refusal{"DebugDirectory", WithDebugDirectory(), "debug directory"},
                    Refusal{"OverlappingSections", WithOverlappingSection(), "overlaps the resource section"},
                    Refusal{"FileAlignmentNotDividingAPage", WithFileAlignment(0x300), "does not divide"},
                    Refusal{"NotAnImage", BytesOf(std::string(100, 'x')), "no DOS header"}),
    [](const testing::TestParamInfo<Refusal>& param) { return param.param.name; });

} // namespace
