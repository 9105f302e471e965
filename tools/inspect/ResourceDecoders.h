// Decoders of the resource formats the stub carries: string-table blocks, icon groups and icon images.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A string-table block: 16 entries, each a 16-bit count and that many UTF-16 units.
struct StringBlock {
    std::array<std::u16string, 16> entries;
    std::size_t consumed = 0; // bytes the 16 entries occupy; anything after them is not part of the block
};
// Fails when the entries run past `size` bytes.
bool DecodeStringBlock(const std::uint8_t* data, std::size_t size, StringBlock& block);

// GRPICONDIR and its GRPICONDIRENTRY records.
constexpr std::size_t kGroupIconHeaderSize = 6;
constexpr std::size_t kGroupIconEntrySize = 14;
struct GroupIconEntry {
    std::uint8_t width = 0;
    std::uint8_t height = 0;
    std::uint8_t colourCount = 0;
    std::uint8_t reserved = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t bytesInResource = 0;
    std::uint16_t id = 0;
};
struct GroupIcon {
    std::uint16_t reserved = 0;
    std::uint16_t type = 0;
    std::vector<GroupIconEntry> entries;
    std::size_t consumed = 0;
};
// Fails when the header or the entries it announces run past `size` bytes.
bool DecodeGroupIcon(const std::uint8_t* data, std::size_t size, GroupIcon& group);

// The header of one icon image: a BITMAPINFOHEADER, or a PNG stream.
constexpr std::size_t kBitmapInfoHeaderSize = 40;
struct IconImageHeader {
    bool png = false;
    std::uint32_t headerSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0; // twice the icon's height: colour pixels and AND mask
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
};
// Fails when the data is neither a PNG signature nor at least a 40-byte header.
bool DecodeIconImageHeader(const std::uint8_t* data, std::size_t size, IconImageHeader& header);
// The bytes a bottom-up DIB icon image of this header takes: header, palette, colour pixels, AND mask.
std::size_t IconImageExpectedSize(const IconImageHeader& header);
