// Small PE32 images made in memory for the tests: headers, one .rsrc section and a resource tree built from a list.
#include "tests/res/PeFixture.h"

#include <map>

namespace {

// Stores the low 16 bits of value in little-endian order; any higher bits are dropped.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
// Stores a 32-bit value in little-endian order as two halves, low half first.
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    Put16(out, at, value & 0xFFFF);
    Put16(out, at + 2, value >> 16);
}
// Rounds up to a multiple of alignment: Align(13, 4) = 16 and Align(16, 4) = 16. The alignment
// must not be zero.
std::size_t Align(std::size_t value, std::size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// One directory of the tree: its keys in order, each leading to a subdirectory or (at the last level) a resource.
struct Directory {
    // Keys appear in the order the resources first used them.
    std::vector<PeResourceKey> keys;
    // At levels 0 and 1 a target indexes directories; at level 2 it indexes the resource list.
    std::vector<std::size_t> targets; // index of the subdirectory, or of the resource
};

} // namespace

// Makes an id key, with named left false.
PeResourceKey Id(std::uint16_t id) {
    PeResourceKey key;
    key.id = id;
    return key;
}

// Makes a named key. Entries built from it point at a name string instead of holding an id.
PeResourceKey Name(const std::u16string& name) {
    PeResourceKey key;
    key.named = true;
    key.name = name;
    return key;
}

// Copies one byte per char, with no terminator added.
std::vector<std::uint8_t> Bytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

std::vector<std::uint8_t> BuildPeImage(const std::vector<FixtureResource>& resources, std::uint32_t checkSum) {
    // The tree: directory 0 is the root (types); each type has a names directory, each name a languages directory.
    std::vector<Directory> directories(1);
    // level[d] is the depth of directory d: 0 for the root, 1 for a type's names, 2 for a name's
    // languages. It decides below whether an entry points at a directory or at a data entry.
    std::vector<int> level(1, 0);
    // Finds or adds the entry for key under parent. Non-leaf keys are reused, so two resources of
    // one type share a names directory. Leaves are always appended, so a repeated type, name and
    // language gives two language entries.
    const auto child = [&](std::size_t parent, const PeResourceKey& key, bool leaf, std::size_t resource) {
        Directory& directory = directories[parent];
        for (std::size_t i = 0; i < directory.keys.size(); ++i) {
            if (directory.keys[i] == key && !leaf) {
                return directory.targets[i];
            }
        }
        std::size_t target = resource;
        if (!leaf) {
            target = directories.size();
            directories.emplace_back();
            level.push_back(level[parent] + 1);
        }
        directories[parent].keys.push_back(key);
        directories[parent].targets.push_back(target);
        return target;
    };
    // Each resource walks type, then name, then language. Resource i becomes data entry i, so data
    // entries follow list order.
    for (std::size_t i = 0; i < resources.size(); ++i) {
        const std::size_t names = child(0, resources[i].type, false, 0);
        const std::size_t languages = child(names, resources[i].name, false, 0);
        child(languages, resources[i].language, true, i);
    }

    // Offsets inside the section: directories (with their entries), data entries, names, data.
    std::vector<std::size_t> directoryAt(directories.size());
    std::size_t at = 0;
    // Directories come first. Each takes a fixed header plus one entry per key, so a root with 3
    // types takes kPeResourceDirectorySize + 3 * kPeResourceEntrySize bytes.
    for (std::size_t d = 0; d < directories.size(); ++d) {
        directoryAt[d] = at;
        at += kPeResourceDirectorySize + directories[d].keys.size() * kPeResourceEntrySize;
    }
    const std::size_t dataEntries = at;
    at += resources.size() * kPeResourceDataEntrySize;
    // Each distinct name is stored once, as a 16-bit length followed by UTF-16 units without a
    // terminator. Every entry using that name shares it.
    std::map<std::u16string, std::size_t> nameAt;
    for (const Directory& directory : directories) {
        for (const PeResourceKey& key : directory.keys) {
            if (key.named && nameAt.count(key.name) == 0) {
                nameAt[key.name] = at;
                at += 2 + key.name.size() * 2;
            }
        }
    }
    std::vector<std::size_t> dataAt(resources.size());
    for (std::size_t i = 0; i < resources.size(); ++i) {
        // Each resource's data starts on a 4-byte boundary; for example, data after 0x4E bytes of
        // names begins at 0x50.
        at = Align(at, 4);
        dataAt[i] = at;
        at += resources[i].data.size();
    }
    const std::size_t sectionSize = at;
    // Only the raw size is rounded up to the 0x200 FileAlignment set below. The virtual size and
    // the resource directory size keep the unrounded sectionSize.
    const std::size_t rawSize = Align(sectionSize, 0x200);

    // The image is zero-filled, so every header field not written below stays 0.
    std::vector<std::uint8_t> out(kFixtureResourceOffset + rawSize, 0);
    out[0] = 'M';
    out[1] = 'Z';
    Put32(out, kPeNewHeaderField, kFixturePeOffset);
    out[kFixturePeOffset] = 'P';
    out[kFixturePeOffset + 1] = 'E';
    const std::size_t fileHeader = kFixturePeOffset + 4;
    Put16(out, fileHeader + kPeFileHeaderMachine, 0x14C);
    Put16(out, fileHeader + kPeFileHeaderSectionCount, 1);
    // 224 is the size of the PE32 optional header with 16 data directories.
    Put16(out, fileHeader + kPeFileHeaderOptionalSize, 224);
    Put16(out, fileHeader + kPeFileHeaderCharacteristics, 0x0102);
    const std::size_t optional = kFixtureOptionalHeader;
    Put16(out, optional + kPeOptionalMagic, kPe32Magic);
    Put32(out, optional + kPeOptionalImageBase, 0x400000);
    Put32(out, optional + kPeOptionalSectionAlignment, 0x1000);
    Put32(out, optional + kPeOptionalFileAlignment, 0x200);
    Put32(out, optional + kPeOptionalSizeOfHeaders, kFixtureResourceOffset);
    // Writes the checksum as given rather than computing it, so tests can start from a value that
    // packing must replace.
    Put32(out, optional + kPeOptionalCheckSum, checkSum);
    Put16(out, optional + kPeOptionalSubsystem, 2);
    Put32(out, optional + kPeOptionalDirectoryCount, 16);
    Put32(out, kFixtureResourceDirectoryField, kFixtureResourceRva);
    Put32(out, kFixtureResourceDirectoryField + 4, static_cast<std::uint32_t>(sectionSize));
    const std::size_t section = kFixtureSectionTable;
    const char name[] = ".rsrc";
    for (std::size_t c = 0; c < sizeof(name) - 1; ++c) {
        out[section + c] = static_cast<std::uint8_t>(name[c]);
    }
    Put32(out, section + kPeSectionVirtualSize, static_cast<std::uint32_t>(sectionSize));
    Put32(out, section + kPeSectionVirtualAddress, kFixtureResourceRva);
    Put32(out, section + kPeSectionRawSize, static_cast<std::uint32_t>(rawSize));
    Put32(out, section + kPeSectionRawOffset, kFixtureResourceOffset);
    Put32(out, section + kPeSectionCharacteristics, 0x40000040);

    const std::size_t base = kFixtureResourceOffset;
    for (std::size_t d = 0; d < directories.size(); ++d) {
        const Directory& directory = directories[d];
        std::size_t named = 0;
        for (const PeResourceKey& key : directory.keys) {
            named += key.named ? 1 : 0;
        }
        Put16(out, base + directoryAt[d] + kPeResourceDirectoryNamedCount, static_cast<std::uint32_t>(named));
        Put16(out, base + directoryAt[d] + kPeResourceDirectoryIdCount,
              static_cast<std::uint32_t>(directory.keys.size() - named));
        for (std::size_t e = 0; e < directory.keys.size(); ++e) {
            const std::size_t entry = base + directoryAt[d] + kPeResourceDirectorySize + e * kPeResourceEntrySize;
            const PeResourceKey& key = directory.keys[e];
            // A set high bit marks a name, and the low bits give the name's offset in the section.
            // Otherwise the field holds the id.
            Put32(out, entry, key.named ? kPeResourceHighBit | static_cast<std::uint32_t>(nameAt[key.name]) : key.id);
            const std::size_t target = directory.targets[e];
            // At levels 0 and 1, the high bit plus a directory offset points to a subdirectory. At
            // level 2, the plain offset points to the resource's data entry.
            Put32(out, entry + 4,
                  level[d] < 2 ? kPeResourceHighBit | static_cast<std::uint32_t>(directoryAt[target])
                               : static_cast<std::uint32_t>(dataEntries + target * kPeResourceDataEntrySize));
        }
    }
    for (const auto& [text, offset] : nameAt) {
        Put16(out, base + offset, static_cast<std::uint32_t>(text.size()));
        for (std::size_t c = 0; c < text.size(); ++c) {
            Put16(out, base + offset + 2 + c * 2, text[c]);
        }
    }
    for (std::size_t i = 0; i < resources.size(); ++i) {
        const std::size_t entry = base + dataEntries + i * kPeResourceDataEntrySize;
        // A data entry holds an RVA rather than a file offset: the section's RVA plus the data's
        // offset within it.
        Put32(out, entry + kPeResourceDataRva, static_cast<std::uint32_t>(kFixtureResourceRva + dataAt[i]));
        Put32(out, entry + kPeResourceDataSize, static_cast<std::uint32_t>(resources[i].data.size()));
        Put32(out, entry + kPeResourceDataCodePage, resources[i].codePage);
        std::copy(resources[i].data.begin(), resources[i].data.end(), out.begin() + base + dataAt[i]);
    }
    return out;
}

// Rebuilds the headers in the PE32+ layout. BaseOfData's 4 bytes are dropped, and ImageBase plus
// the four stack and heap sizes widen from 4 to 8 bytes with zero high halves, for a net growth of
// 16 bytes.
std::vector<std::uint8_t> AsPe32Plus(const std::vector<std::uint8_t>& pe32) {
    const std::size_t optional = kFixtureOptionalHeader;
    const auto at = [&](std::size_t offset) { return pe32.begin() + static_cast<std::ptrdiff_t>(offset); };
    std::vector<std::uint8_t> out(pe32.begin(), at(optional + 24)); // up to BaseOfData
    const std::uint8_t imageBase[8] = {
        pe32[optional + 28], pe32[optional + 29], pe32[optional + 30], pe32[optional + 31], 0, 0, 0, 0};
    out.insert(out.end(), std::begin(imageBase), std::end(imageBase)); // ImageBase, 8 bytes
    out.insert(out.end(), at(optional + 32), at(optional + 72));       // alignments .. DllCharacteristics
    for (std::size_t field = 72; field < 88; field += 4) {             // stack and heap sizes, 8 bytes each
        out.insert(out.end(), at(optional + field), at(optional + field + 4));
        out.insert(out.end(), 4, 0);
    }
    // Leaves out the last 16 bytes of header padding to absorb that growth. The section data
    // therefore stays at kFixtureResourceOffset, and the section's raw offset remains valid.
    out.insert(out.end(), at(optional + 88), at(kFixtureResourceOffset - 16)); // loader flags .. headers' padding
    out.insert(out.end(), at(kFixtureResourceOffset), pe32.end());
    // Writes machine 0x8664 into the low half and puts the section count, bytes 6 and 7, back
    // unchanged into the high half.
    WriteLe32(&out[kFixturePeOffset + 4], 0x8664 | (static_cast<std::uint32_t>(out[kFixturePeOffset + 6]) << 16) |
                                              (static_cast<std::uint32_t>(out[kFixturePeOffset + 7]) << 24));
    // 240 = 224 + 16, the grown optional header size; the section table now starts 16 bytes later.
    out[kFixturePeOffset + 4 + kPeFileHeaderOptionalSize] = 240;
    // Sets magic 0x020B in little-endian order, marking the image as PE32+.
    out[optional + kPeOptionalMagic] = 0x0B;
    out[optional + kPeOptionalMagic + 1] = 0x02;
    return out;
}
