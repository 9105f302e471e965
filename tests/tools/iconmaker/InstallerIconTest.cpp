// The icon: the committed file is what the generator draws, with the image sizes of the layout and a mask that
// agrees with the pixels.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tools/iconmaker/InstallerIcon.h"
#include "tools/inspect/ResourceDecoders.h"
#include "tools/inspect/StubLayout.h"
#include "pe/PeImage.h"

namespace {

// Byte-for-byte comparison with fresh generator output, so any change to the drawing fails until
// the committed icon is regenerated.
TEST(InstallerIcon, CommittedFileIsWhatTheGeneratorDraws) {
    std::ifstream in(ZELVOR_SOURCE_DIR "/res/ZelvorInstaller.ico", std::ios::binary);
    ASSERT_TRUE(in);
    const std::vector<std::uint8_t> committed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(committed == MakeInstallerIconFile())
        << "res/ZelvorInstaller.ico is out of date: regenerate it with zelvor-iconmaker";
}

// An icon file is a 6-byte header (type at offset 2, where 1 means icon, and image count at 4),
// then one 16-byte entry per image, then the image data.
TEST(InstallerIcon, FileListsTheImagesOfTheLayout) {
    const std::vector<std::uint8_t> file = MakeInstallerIconFile();
    // Guarantees every directory entry read below lies inside the file.
    ASSERT_GE(file.size(), 6u + 16 * kStubIconImageCount);
    EXPECT_EQ(ReadLe16(&file[2]), 1);
    ASSERT_EQ(ReadLe16(&file[4]), kStubIconImageCount);
    // Images must follow the directory back to back, in directory order. Each entry's offset
    // equals the previous offset plus the previous image's size.
    std::size_t next = 6 + 16 * kStubIconImageCount;
    for (std::size_t i = 0; i < kStubIconImageCount; ++i) {
        const std::uint8_t* entry = &file[6 + 16 * i];
        EXPECT_EQ(entry[0], kStubIconImages[i].size) << i;
        EXPECT_EQ(entry[1], kStubIconImages[i].size) << i;
        // Bytes 2 and 3 of an entry are the palette count and a reserved byte, both 0. The 16-bit
        // field at 4 is the plane count, 1.
        EXPECT_EQ(entry[2], 0) << i;
        EXPECT_EQ(entry[3], 0) << i;
        EXPECT_EQ(ReadLe16(entry + 4), 1) << i;
        EXPECT_EQ(ReadLe16(entry + 6), kStubIconImages[i].bitsPerPixel) << i;
        EXPECT_EQ(ReadLe32(entry + 8), kStubIconImages[i].bytes) << i;
        EXPECT_EQ(ReadLe32(entry + 12), next) << i;
        next += kStubIconImages[i].bytes;
    }
    // No bytes may follow the last image.
    EXPECT_EQ(next, file.size());
}

// Transparent where the mask says so: outside the rounded square (the corners) and nowhere in its middle.
TEST(InstallerIcon, MaskAgreesWithThePixels) {
    for (const IconImageFormat& format : kInstallerIconImages) {
        const std::vector<std::uint8_t> image = MakeInstallerIconImage(format);
        IconImageHeader header;
        ASSERT_TRUE(DecodeIconImageHeader(image.data(), image.size(), header));
        // The decoded header accounts for every byte, so the colour and mask offsets computed
        // below stay inside the image.
        ASSERT_EQ(IconImageExpectedSize(header), image.size());
        const std::size_t size = format.size;
        // An 8-bit image carries 256 four-byte palette entries before its pixels.
        const std::size_t palette = format.bitsPerPixel == 8 ? 1024 : 0;
        // Rows are padded to 32 bits. For 48 px at 8 bpp, a colour row is (384 + 31) / 32 × 4 = 48
        // bytes and a mask row is (48 + 31) / 32 × 4 = 8 bytes.
        const std::size_t colourRow = (size * format.bitsPerPixel + 31) / 32 * 4;
        const std::size_t maskRow = (size + 31) / 32 * 4;
        const std::uint8_t* colour = image.data() + kBitmapInfoHeaderSize + palette;
        // The mask follows all the colour rows. Both use the same row order, so comparing the same
        // row index needs no flip.
        const std::uint8_t* mask = colour + colourRow * size;
        std::size_t transparent = 0;
        for (std::size_t row = 0; row < size; ++row) {
            for (std::size_t x = 0; x < size; ++x) {
                // The leftmost pixel of each group of eight is the mask byte's high bit.
                const bool masked = (mask[row * maskRow + x / 8] & (0x80 >> (x % 8))) != 0;
                // A pixel counts as clear when its alpha byte is 0 at 32 bpp, or its palette index
                // is 0 at 8 bpp.
                const bool clear = format.bitsPerPixel == 32 ? colour[row * colourRow + x * 4 + 3] == 0
                                                             : colour[row * colourRow + x] == 0;
                EXPECT_EQ(masked, clear) << size << " px, " << format.bitsPerPixel << " bpp, row " << row << ", x "
                                         << x;
                transparent += masked ? 1 : 0;
            }
        }
        const auto masked = [&](std::size_t row, std::size_t x) {
            return (mask[row * maskRow + x / 8] & (0x80 >> (x % 8))) != 0;
        };
        // All four corners must be masked, while three points inside the square must not be.
        EXPECT_TRUE(masked(0, 0) && masked(0, size - 1) && masked(size - 1, 0) && masked(size - 1, size - 1));
        EXPECT_FALSE(masked(size / 2, size / 4) || masked(size / 2, size / 2) || masked(size / 4, size / 2));
        // Less than a third of the pixels may be transparent, which rules out a mask that blanks
        // most of the image.
        EXPECT_LT(transparent, size * size / 3);
    }
}

} // namespace
