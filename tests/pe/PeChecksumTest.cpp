// The PE checksum over small images whose sums are worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/pe/PeFixture.h"
#include "pe/PeChecksum.h"

namespace {

struct ChecksumCase {
    const char* name;
    Bytes image;
    std::size_t checksumOffset;
    std::uint32_t expected;
};

TEST(ComputePeChecksum, SumsWordsWithEndAroundCarryAndAddsTheSize) {
    const ChecksumCase cases[] = {
        // 0x0201 + 0x0403, the field counted as zero, + 8
        {"the field is skipped", {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}, 4, 0x0604 + 8},
        // 0xFFFF + 0x0002 = 0x10001, folded to 0x0002, + 8
        {"the carry goes around", {0xFF, 0xFF, 0x02, 0x00, 0x12, 0x34, 0x56, 0x78}, 4, 0x0002 + 8},
        // 0x0201 + 0x0003 (an odd last byte is a low byte), + 7
        {"an odd last byte", {0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x02, 0x03}, 0, 0x0204 + 7},
        // 0xFFFF * 3 = 0x2FFFD, folded to 0xFFFF, + 10
        {"a sum of ones stays 0xFFFF", {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0xFFFF + 10},
        // 0xFFFF + 0xFFFF + 0x0001 = 0x1FFFF, folded to 0x10000, folded again to 0x0001, + 10
        {"a carry out of the first fold", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0, 0, 0, 0}, 6, 0x0001 + 10},
        // The field straddling two words: bytes 2..5 count as zero, leaving 0x0201 + 0x0807.
        {"a field at an odd word boundary", {0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 0x07, 0x08}, 2, 0x0A08 + 8},
        {"a field at an odd offset", {0x01, 0x99, 0x99, 0x99, 0x99, 0x06}, 1, 0x0601 + 6},
    };
    for (const ChecksumCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComputePeChecksum(c.image.data(), c.image.size(), c.checksumOffset), c.expected);
    }
}

TEST(ComputePeChecksum, DoesNotDependOnTheFieldsOldValue) {
    Bytes image = MakeSignedPe32(1000);
    const std::size_t field = kSignedFixturePeOffset + kPeChecksumField;
    const std::uint32_t before = ComputePeChecksum(image.data(), image.size(), field);
    PutLe32(image, field, before);
    EXPECT_EQ(ComputePeChecksum(image.data(), image.size(), field), before);
    image[0x100] ^= 1;
    EXPECT_NE(ComputePeChecksum(image.data(), image.size(), field), before);
}

TEST(ComputePeChecksum, FoldsLargeImagesLikeSmallOnes) {
    // 0x20000 words of 0xFFFF: a running 32-bit sum would overflow without folding; the result is 0xFFFF + size.
    const Bytes image(0x40000 + 4, 0xFF);
    EXPECT_EQ(ComputePeChecksum(image.data(), image.size(), 0x40000), 0xFFFFu + 0x40004u);
}

} // namespace

// The checksum over pieces, as a streamed file gives them: any split, odd pieces and a field across a split included.
TEST(PeChecksumAccumulator, GivesTheSameChecksumForAnySplit) {
    Bytes image(70001);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    }
    for (const std::size_t field : {std::size_t{0}, std::size_t{0xD8}, std::size_t{69997}}) {
        const std::uint32_t whole = ComputePeChecksum(image.data(), image.size(), field);
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{0xD9}, std::size_t{4096}, image.size()}) {
            SCOPED_TRACE(std::to_string(field) + " in pieces of " + std::to_string(piece));
            PeChecksumAccumulator checksum(field);
            for (std::size_t at = 0; at < image.size(); at += piece) {
                checksum.Add(image.data() + at, std::min(piece, image.size() - at));
            }
            EXPECT_EQ(checksum.Finish(), whole);
        }
    }
}

// Pieces of several 128 KiB blocks of words, the largest words there are, where a block's sum comes closest to
// overflowing; the pieces start at odd offsets and the field lies across a block's end.
TEST(PeChecksumAccumulator, SumsPiecesLongerThanABlockOfWords) {
    for (const std::uint8_t fill : {std::uint8_t{0xFF}, std::uint8_t{0x5A}}) {
        Bytes image(5 * 65536 * 2 + 3, fill);
        image[1] = 0x01;
        const std::size_t field = 2 * 65536 - 2;
        const std::uint32_t whole = ComputePeChecksum(image.data(), image.size(), field);
        for (const std::size_t piece : {image.size(), std::size_t{131073}, std::size_t{65535 * 2 + 1}}) {
            SCOPED_TRACE(std::to_string(fill) + " in pieces of " + std::to_string(piece));
            PeChecksumAccumulator checksum(field);
            for (std::size_t at = 0; at < image.size(); at += piece) {
                checksum.Add(image.data() + at, std::min(piece, image.size() - at));
            }
            EXPECT_EQ(checksum.Finish(), whole);
        }
    }
}
