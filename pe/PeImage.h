// A reader of PE32 and PE32+ images held in memory: headers, sections, data directories and the resource tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/PeLayout.h"

// Bounds of the resource tree a reader accepts. A stub holds a few hundred leaves; ids end at 65535, so no honest
// image comes near these. They keep a hostile tree (many entries sharing one long name) within bounded memory.
constexpr std::size_t kPeMaxResourceEntries = 1u << 18;   // directory entries in the whole tree
constexpr std::size_t kPeMaxResourceNameUnits = 1u << 20; // UTF-16 units of names kept, over all leaves
constexpr std::size_t kPeMaxResourceNameLength = 1024;    // UTF-16 units of one name

// A key at one level of the resource tree: a 16-bit id, or a name.
struct PeResourceKey {
    bool named = false;
    std::uint16_t id = 0;
    std::u16string name;
};
bool operator==(const PeResourceKey& a, const PeResourceKey& b);

// The order a resource directory keeps at each level: named entries first (by name), then ids ascending.
inline bool PeResourceKeyLess(const PeResourceKey& a, const PeResourceKey& b) {
    if (a.named != b.named) {
        return a.named;
    }
    return a.named ? a.name < b.name : a.id < b.id;
}

// That order over whole leaves: by type, then name, then language (any two types with those three keys).
template <typename A, typename B> bool PeResourceLess(const A& a, const B& b) {
    if (!(a.type == b.type)) {
        return PeResourceKeyLess(a.type, b.type);
    }
    if (!(a.name == b.name)) {
        return PeResourceKeyLess(a.name, b.name);
    }
    return PeResourceKeyLess(a.language, b.language);
}

// One leaf of the resource tree (type, name, language) with its data entry. Offsets are file offsets.
struct PeResource {
    PeResourceKey type;
    PeResourceKey name;
    PeResourceKey language;
    std::uint32_t dataRva = 0;
    std::uint32_t size = 0;
    std::uint32_t codePage = 0;
    std::uint32_t reserved = 0;
    std::uint32_t nameEntryOffset = 0; // the directory entry that names this resource (second level)
    std::uint32_t dataEntryOffset = 0; // its IMAGE_RESOURCE_DATA_ENTRY
    std::uint32_t dataOffset = 0;      // its first byte of data; the `size` bytes there lie inside the file
};

struct PeSection {
    std::string name; // up to 8 characters, without the padding zeros
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t characteristics = 0;
};

struct PeDataDirectory {
    std::uint32_t address = 0; // an RVA, except for the security directory, where it is a file offset
    std::uint32_t size = 0;
};

struct PeImage {
    std::uint32_t peOffset = 0;
    std::uint16_t machine = 0;
    std::uint32_t timeStamp = 0;
    std::uint16_t characteristics = 0;
    std::uint16_t magic = 0; // kPe32Magic or kPe32PlusMagic
    std::uint64_t imageBase = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t fileAlignment = 0;
    std::uint16_t majorImageVersion = 0;
    std::uint16_t minorImageVersion = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t checkSum = 0;
    std::uint32_t checkSumOffset = 0; // file offset of the CheckSum field
    std::uint16_t subsystem = 0;
    std::uint16_t dllCharacteristics = 0;
    std::uint32_t directoriesOffset = 0; // file offset of the first data directory entry
    std::vector<PeDataDirectory> directories;
    std::vector<PeSection> sections;
    // Every leaf of the resource tree, in the order the directories hold them.
    std::vector<PeResource> resources;
};

// Reads a PE32 or PE32+ image from `size` bytes at `data`. Fails with a message in `error` when anything it reads
// lies outside the bytes, when the image is neither PE32 nor PE32+, or when the resource tree is not three levels of
// directories ending in data entries whose data lies inside a section's bytes in the file. A subdirectory reached twice
// is refused, so the tree is read in time proportional to the file; more than kPeMaxResourceEntries entries, a name
// longer than kPeMaxResourceNameLength, or more than kPeMaxResourceNameUnits of names kept in the leaves are
// refused, so that its memory stays bounded too. Never reads outside [data, data + size).
bool ParsePeImage(const std::uint8_t* data, std::size_t size, PeImage& image, std::string& error);

// The alignments a writer of sections accepts: a file alignment that is a power of two from 512 to 65,536, and a
// section alignment that is a power of two from the file alignment to kPeMaxSectionAlignment. False with the reason
// in `error` otherwise.
bool CheckAlignments(const PeImage& image, std::string& error);

// The file offset of the `length` bytes at `rva`: true only when they all lie in one section's bytes in the file.
bool PeRvaToFileOffset(const PeImage& image, std::size_t fileSize, std::uint32_t rva, std::uint32_t length,
                       std::uint32_t& offset);
