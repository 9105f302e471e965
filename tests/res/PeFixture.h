// Small PE32 images made in memory for the tests: headers, one .rsrc section and a resource tree built from a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/PeImage.h"

// Where the fixture puts things.
constexpr std::size_t kFixturePeOffset = 64;
constexpr std::size_t kFixtureOptionalHeader = kFixturePeOffset + 4 + 20;
constexpr std::size_t kFixtureResourceDirectoryField = kFixtureOptionalHeader + kPeOptionalDirectories + 2 * 8;
constexpr std::size_t kFixtureSecurityDirectoryField = kFixtureOptionalHeader + kPeOptionalDirectories + 4 * 8;
constexpr std::size_t kFixtureSectionTable = kFixtureOptionalHeader + 224;
constexpr std::uint32_t kFixtureResourceOffset = 0x200; // file offset of the resource tree's root
constexpr std::uint32_t kFixtureResourceRva = 0x1000;

PeResourceKey Id(std::uint16_t id);
PeResourceKey Name(const std::u16string& name);

struct FixtureResource {
    PeResourceKey type;
    PeResourceKey name;
    PeResourceKey language;
    std::vector<std::uint8_t> data;
    std::uint32_t codePage = 1252;
};

// A PE32 GUI image whose one section holds the resource tree of `resources`: types, names and languages in the
// order of first appearance (the caller gives them sorted for a well-formed tree), then the data entries, the names,
// and each resource's data on a 4-byte boundary. `checkSum` goes into the optional header as it is.
std::vector<std::uint8_t> BuildPeImage(const std::vector<FixtureResource>& resources, std::uint32_t checkSum = 0);

// The same image in the x86-64 twin's form: machine 0x8664, a PE32+ optional header of 240 bytes (8-byte image base
// and stack and heap sizes, directories at 112), the headers' zero padding 16 bytes shorter, so that the sections and
// everything in them keep their file offsets.
std::vector<std::uint8_t> AsPe32Plus(const std::vector<std::uint8_t>& pe32);
// Where AsPe32Plus puts the resource directory entry.
constexpr std::size_t kFixturePe32PlusResourceDirectoryField = kFixtureOptionalHeader + 112 + 2 * 8;

std::vector<std::uint8_t> Bytes(const std::string& text);
