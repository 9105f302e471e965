// The post-link fix-up: code pages set to 1252, the checksum kept consistent, and the images it refuses.
#include <gtest/gtest.h>

#include "tests/pe/PeFixture.h"
#include "pe/PeChecksum.h"
#include "pe/PeImage.h"
#include "tools/resfix/FixResourceCodePages.h"

namespace {

// Three resources with code pages 0, 1252 and `thirdCodePage`; with the default of 0, two of them
// need the fix.
std::vector<FixtureResource> Mixed(std::uint32_t thirdCodePage = 0) {
    return {{Id(3), Id(1), Id(0), BytesOf("icon"), 0},
            {Id(6), Id(459), Id(9), BytesOf("strings"), 1252},
            {Id(24), Id(1), Id(0), BytesOf("<assembly/>"), thirdCodePage}};
}

// Parses the image and returns each resource's code page in the order the parser lists them.
std::vector<std::uint32_t> CodePages(const std::vector<std::uint8_t>& bytes) {
    PeImage image;
    std::string error;
    EXPECT_TRUE(ParsePeImage(bytes.data(), bytes.size(), image, error)) << error;
    std::vector<std::uint32_t> pages;
    for (const PeResource& resource : image.resources) {
        pages.push_back(resource.codePage);
    }
    return pages;
}

TEST(FixResourceCodePages, SetsEveryZeroCodePageAndChangesNothingElse) {
    const std::vector<std::uint8_t> original = BuildPeImage(Mixed());
    std::vector<std::uint8_t> bytes = original;
    std::size_t changed = 0;
    std::string error;
    ASSERT_TRUE(FixResourceCodePages(bytes, changed, error)) << error;
    EXPECT_EQ(changed, 2u);
    EXPECT_EQ(CodePages(bytes), (std::vector<std::uint32_t>{1252, 1252, 1252}));
    // Only the two code-page fields differ; the checksum was 0 and stays 0.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        differing += bytes[i] != original[i] ? 1 : 0;
    }
    // 1252 is 0x04E4, so in each field the two low bytes change from zero and the two high bytes
    // stay zero.
    EXPECT_EQ(differing, 4u); // 0 -> 0x04E4 in two fields: two bytes each
    EXPECT_EQ(ReadLe32(&bytes[kFixtureOptionalHeader + kPeOptionalCheckSum]), 0u);

    // A second run on the fixed image finds nothing to change and leaves the bytes as they are.
    std::vector<std::uint8_t> again = bytes;
    ASSERT_TRUE(FixResourceCodePages(again, changed, error)) << error;
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(again, bytes);
}

TEST(FixResourceCodePages, RecomputesAChecksumThatWasSet) {
    std::vector<std::uint8_t> bytes = BuildPeImage(Mixed());
    const std::size_t field = kFixtureOptionalHeader + kPeOptionalCheckSum;
    // The checksum is computed with its own field at the given offset left out, so it can be
    // written into that field and checked the same way.
    WriteLe32(&bytes[field], ComputePeChecksum(bytes.data(), bytes.size(), field));
    std::size_t changed = 0;
    std::string error;
    ASSERT_TRUE(FixResourceCodePages(bytes, changed, error)) << error;
    EXPECT_EQ(changed, 2u);
    EXPECT_EQ(ReadLe32(&bytes[field]), ComputePeChecksum(bytes.data(), bytes.size(), field));
    // A nonzero result shows the checksum was really recomputed rather than cleared.
    EXPECT_NE(ReadLe32(&bytes[field]), 0u);
}

// One refused image, its name for the test's name, and a fragment the error message must contain.
struct Refusal {
    const char* name;
    std::vector<std::uint8_t> image;
    const char* reason;
};

// Points the security directory at 16 bytes appended at the old end of the file, which marks the
// image as signed.
std::vector<std::uint8_t> Signed() {
    std::vector<std::uint8_t> bytes = BuildPeImage(Mixed());
    WriteLe32(&bytes[kFixtureSecurityDirectoryField], static_cast<std::uint32_t>(bytes.size()));
    WriteLe32(&bytes[kFixtureSecurityDirectoryField + 4], 16);
    bytes.resize(bytes.size() + 16);
    return bytes;
}

// Clears the resource directory's address and size, so the image has no resources.
std::vector<std::uint8_t> WithoutResources() {
    std::vector<std::uint8_t> bytes = BuildPeImage(Mixed());
    WriteLe32(&bytes[kFixtureResourceDirectoryField], 0);
    WriteLe32(&bytes[kFixtureResourceDirectoryField + 4], 0);
    return bytes;
}

// Prints only the row's name instead of dumping the image bytes.
void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class FixResourceCodePagesRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(FixResourceCodePagesRefusal, LeavesTheImageAlone) {
    std::vector<std::uint8_t> bytes = GetParam().image;
    // Starts from a nonzero count so the test sees that a refusal resets it to 0.
    std::size_t changed = 7;
    std::string error;
    EXPECT_FALSE(FixResourceCodePages(bytes, changed, error));
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
    EXPECT_EQ(bytes, GetParam().image);
    EXPECT_EQ(changed, 0u);
}

// Code page 437 is neither 0 nor 1252, so the tool refuses that image rather than overwrite it;
// the lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(FixResourceCodePages, FixResourceCodePagesRefusal,
                         testing::Values(Refusal{"OtherCodePage", BuildPeImage(Mixed(437)), "holds code page 437"},
                                         Refusal{"Signed", Signed(), "signed"},
                                         Refusal{"NoResources", WithoutResources(), "no resources"},
                                         Refusal{"NotAnImage", BytesOf(std::string(100, 'x')), "no DOS header"}),
                         [](const testing::TestParamInfo<Refusal>& param) { return param.param.name; });

} // namespace
