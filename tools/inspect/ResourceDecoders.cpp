// Decoders of the resource formats the stub carries: string-table blocks, icon groups and icon images.
#include "tools/inspect/ResourceDecoders.h"

#include <algorithm>

#include "pe/PeImage.h"

// Exactly 16 entries are read from the start. Each needs 2 bytes for its count and then count * 2
// bytes, so an empty entry is just a zero count. count * 2 is at most 131070, so the bounds check
// cannot overflow. consumed is set only on success; on failure, entries already read are left
// overwritten.
bool DecodeStringBlock(const std::uint8_t* data, std::size_t size, StringBlock& block) {
    std::size_t offset = 0;
    for (std::u16string& entry : block.entries) {
        if (!InBounds(size, offset, 2)) {
            return false;
        }
        const std::size_t count = ReadLe16(data + offset);
        offset += 2;
        if (!InBounds(size, offset, count * 2)) {
            return false;
        }
        entry.clear();
        for (std::size_t i = 0; i < count; ++i) {
            entry.push_back(static_cast<char16_t>(ReadLe16(data + offset + i * 2)));
        }
        offset += count * 2;
    }
    block.consumed = offset;
    return true;
}

// reserved and type are stored as read, without any test; callers compare them. Example: a group
// of 6 images has consumed = 6 + 6 * 14 = 90 bytes.
bool DecodeGroupIcon(const std::uint8_t* data, std::size_t size, GroupIcon& group) {
    if (size < kGroupIconHeaderSize) {
        return false;
    }
    group.reserved = ReadLe16(data);
    group.type = ReadLe16(data + 2);
    const std::size_t count = ReadLe16(data + 4);
    if (!InBounds(size, kGroupIconHeaderSize, count * kGroupIconEntrySize)) {
        return false;
    }
    group.entries.clear();
    for (std::size_t i = 0; i < count; ++i) {
        // Each 14-byte entry holds width, height, colour count and reserved at bytes 0 to 3, then
        // planes at 4, bit count at 6, byte size at 8 and image id at 12.
        const std::uint8_t* p = data + kGroupIconHeaderSize + i * kGroupIconEntrySize;
        GroupIconEntry entry;
        entry.width = p[0];
        entry.height = p[1];
        entry.colourCount = p[2];
        entry.reserved = p[3];
        entry.planes = ReadLe16(p + 4);
        entry.bitCount = ReadLe16(p + 6);
        entry.bytesInResource = ReadLe32(p + 8);
        entry.id = ReadLe16(p + 12);
        group.entries.push_back(entry);
    }
    group.consumed = kGroupIconHeaderSize + count * kGroupIconEntrySize;
    return true;
}

// The PNG test comes before the 40-byte test, so an 8-byte PNG stream already succeeds. The header
// is reset first, so a PNG result has every bitmap field zero. Bytes 20 to 31 of the bitmap header
// are not read.
bool DecodeIconImageHeader(const std::uint8_t* data, std::size_t size, IconImageHeader& header) {
    static const std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    header = IconImageHeader{};
    if (size >= sizeof(pngSignature) && std::equal(pngSignature, pngSignature + sizeof(pngSignature), data)) {
        header.png = true;
        return true;
    }
    if (size < kBitmapInfoHeaderSize) {
        return false;
    }
    header.headerSize = ReadLe32(data);
    header.width = static_cast<std::int32_t>(ReadLe32(data + 4));
    header.height = static_cast<std::int32_t>(ReadLe32(data + 8));
    header.planes = ReadLe16(data + 12);
    header.bitCount = ReadLe16(data + 14);
    header.compression = ReadLe32(data + 16);
    header.coloursUsed = ReadLe32(data + 32);
    return true;
}

// Returns 0 for PNG and for sizes outside width 1..256 or stored height 1..512. A palette exists
// only at 8 bits or fewer. Rows are padded to 4 bytes, and compression is not taken into account.
// Example: 48x48 at 8 bits with no colour count gives 40 + 256 * 4 + (48 + 8) * 48 = 3752.
std::size_t IconImageExpectedSize(const IconImageHeader& header) {
    if (header.png || header.width <= 0 || header.height <= 0 || header.width > 256 || header.height > 512) {
        return 0;
    }
    const std::size_t width = static_cast<std::size_t>(header.width);
    const std::size_t height = static_cast<std::size_t>(header.height) / 2;
    const std::size_t paletteEntries =
        header.bitCount <= 8 ? (header.coloursUsed != 0 ? header.coloursUsed : (std::size_t{1} << header.bitCount)) : 0;
    const std::size_t colourRow = ((width * header.bitCount + 31) / 32) * 4;
    const std::size_t maskRow = ((width + 31) / 32) * 4;
    return header.headerSize + paletteEntries * 4 + (colourRow + maskRow) * height;
}
