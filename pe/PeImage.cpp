// A reader of PE32 and PE32+ images held in memory: headers, sections, data directories and the resource tree.
#include "pe/PeImage.h"

#include <algorithm>
#include <set>

#include "pe/PeHeaders.h"

// Names are compared only for named keys and ids only for unnamed ones, so a leftover id in a
// named key, or a name in an id key, never affects equality.
bool operator==(const PeResourceKey& a, const PeResourceKey& b) {
    return a.named == b.named && (a.named ? a.name == b.name : a.id == b.id);
}

namespace {

// Digits are prepended from the lowest nibble upward with no padding. The do-while still emits one
// digit for zero: 0 gives "0x0", and 0x1A gives "0x1a".
std::string Hex(std::uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

// Walks the resource tree; every offset inside the tree is relative to the root and checked against the
// directory's extent before it is read.
class ResourceTreeReader {
  public:
    ResourceTreeReader(const std::uint8_t* data, std::size_t size, PeImage& image, std::uint32_t rootOffset,
                       std::uint32_t extent)
        : data_(data), size_(size), image_(image), root_(rootOffset), extent_(extent) {}

    // The walk starts at the root directory, relative offset 0, at level 0 (type) with an empty
    // path.
    bool Read(std::string& error) { return ReadDirectory(0, 0, nullptr, error); }

  private:
    // Level 0 fills the type, level 1 the name and level 2 the language. Every directory is
    // recorded in visited_ before it is read, so a cycle or a shared subtree fails instead of
    // being walked again. This keeps the work proportional to the tree's size.
    bool ReadDirectory(std::uint32_t relative, int level, PeResource* path, std::string& error) {
        if (!visited_.insert(relative).second) {
            error = "resource directory at " + Hex(relative) + " is reached twice";
            return false;
        }
        if (!InBounds(extent_, relative, kPeResourceDirectorySize)) {
            error = "resource directory at " + Hex(relative) + " lies outside the resource section";
            return false;
        }
        const std::uint8_t* directory = data_ + root_ + relative;
        // Both counts are widened to size_t before they are added, so up to 65535 + 65535 entries
        // cannot wrap.
        const std::size_t count = static_cast<std::size_t>(ReadLe16(directory + kPeResourceDirectoryNamedCount)) +
                                  ReadLe16(directory + kPeResourceDirectoryIdCount);
        // entryCount_ accumulates over the whole tree, so the limit bounds the total across all
        // directories, not each one. It is checked before any of these entries is read.
        entryCount_ += count;
        if (entryCount_ > kPeMaxResourceEntries) {
            error = "the resource tree has more than " + std::to_string(kPeMaxResourceEntries) + " entries";
            return false;
        }
        const std::size_t entries = relative + kPeResourceDirectorySize;
        if (!InBounds(extent_, entries, count * kPeResourceEntrySize)) {
            error = "entries of resource directory at " + Hex(relative) + " run outside the resource section";
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            // The narrowing cast keeps the value, because the entries were just shown to lie
            // within extent_, which is itself a 32-bit value.
            const std::uint32_t entryRelative = static_cast<std::uint32_t>(entries + i * kPeResourceEntrySize);
            const std::uint8_t* entry = data_ + root_ + entryRelative;
            // Each entry starts from a copy of its parent's keys, so siblings do not share or
            // overwrite each other's path.
            PeResource leaf = path != nullptr ? *path : PeResource{};
            PeResourceKey* key = level == 0 ? &leaf.type : level == 1 ? &leaf.name : &leaf.language;
            if (!ReadKey(ReadLe32(entry), *key, error)) {
                return false;
            }
            if (level == 1) {
                // The file offset of the second-level entry is set on the copy, and the copy is
                // passed down. Every language leaf beneath it therefore inherits that offset.
                leaf.nameEntryOffset = root_ + entryRelative;
            }
            const std::uint32_t target = ReadLe32(entry + 4);
            const bool isDirectory = (target & kPeResourceHighBit) != 0;
            // The high bit marks a subdirectory, and it is stripped to give the child's offset
            // from the root. Only the type and name levels may point to subdirectories.
            if (level < 2) {
                if (!isDirectory) {
                    error = "resource entry at " + Hex(entryRelative) + " points to data above the language level";
                    return false;
                }
                if (!ReadDirectory(target & ~kPeResourceHighBit, level + 1, &leaf, error)) {
                    return false;
                }
                // No leaf is kept for a directory entry itself; leaves are pushed only at the
                // language level.
                continue;
            }
            if (isDirectory) {
                error = "resource entry at " + Hex(entryRelative) + " points to a fourth directory level";
                return false;
            }
            // At the language level the target has its high bit clear, so it is used directly as
            // the data entry's offset from the root.
            if (!ReadDataEntry(target, leaf, error)) {
                return false;
            }
            // Every leaf keeps its own copy of the names on its path.
            nameUnits_ += leaf.type.name.size() + leaf.name.name.size() + leaf.language.name.size();
            if (nameUnits_ > kPeMaxResourceNameUnits) {
                error = "the resource tree's names come to more than " + std::to_string(kPeMaxResourceNameUnits) +
                        " characters over its leaves";
                return false;
            }
            // Leaves are appended depth-first, in the order the directories list their entries.
            image_.resources.push_back(leaf);
        }
        return true;
    }

    // With the high bit clear, the field is an id and must fit 16 bits. With it set, the low 31
    // bits are the offset from the root of a 16-bit length followed by that many UTF-16 units.
    bool ReadKey(std::uint32_t field, PeResourceKey& key, std::string& error) {
        if ((field & kPeResourceHighBit) == 0) {
            if (field > 0xFFFF) {
                error = "resource id " + Hex(field) + " does not fit 16 bits";
                return false;
            }
            key.named = false;
            key.id = static_cast<std::uint16_t>(field);
            return true;
        }
        const std::uint32_t relative = field & ~kPeResourceHighBit;
        if (!InBounds(extent_, relative, 2)) {
            error = "resource name at " + Hex(relative) + " lies outside the resource section";
            return false;
        }
        const std::size_t length = ReadLe16(data_ + root_ + relative);
        // The length is capped before the bounds check, so length * 2 stays small.
        if (length > kPeMaxResourceNameLength) {
            error = "resource name at " + Hex(relative) + " has " + std::to_string(length) + " characters, more than " +
                    std::to_string(kPeMaxResourceNameLength);
            return false;
        }
        // relative + 2 cannot wrap here, because the check above proved it is at most extent_.
        if (!InBounds(extent_, relative + 2u, length * 2)) {
            error = "resource name at " + Hex(relative) + " runs outside the resource section";
            return false;
        }
        key.named = true;
        key.name.clear();
        for (std::size_t i = 0; i < length; ++i) {
            key.name.push_back(static_cast<char16_t>(ReadLe16(data_ + root_ + relative + 2 + i * 2)));
        }
        return true;
    }

    // The entry's four fields are read, then its data must resolve to bytes inside one section's
    // stored data in the file. Otherwise the whole parse fails.
    bool ReadDataEntry(std::uint32_t relative, PeResource& leaf, std::string& error) {
        if (!InBounds(extent_, relative, kPeResourceDataEntrySize)) {
            error = "resource data entry at " + Hex(relative) + " lies outside the resource section";
            return false;
        }
        const std::uint8_t* entry = data_ + root_ + relative;
        leaf.dataEntryOffset = root_ + relative;
        leaf.dataRva = ReadLe32(entry + kPeResourceDataRva);
        leaf.size = ReadLe32(entry + kPeResourceDataSize);
        leaf.codePage = ReadLe32(entry + kPeResourceDataCodePage);
        leaf.reserved = ReadLe32(entry + kPeResourceDataReserved);
        if (!PeRvaToFileOffset(image_, size_, leaf.dataRva, leaf.size, leaf.dataOffset)) {
            error = "data of the resource entry at " + Hex(relative) + " (" + Hex(leaf.dataRva) + ", " +
                    std::to_string(leaf.size) + " bytes) lies outside the file's sections";
            return false;
        }
        return true;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    PeImage& image_;
    std::uint32_t root_;   // file offset of the root directory
    std::uint32_t extent_; // bytes from the root that the tree's structures may occupy
    // These are the root-relative offsets of the directories already read, used to refuse a
    // directory reached twice.
    std::set<std::uint32_t> visited_;
    std::size_t entryCount_ = 0;
    std::size_t nameUnits_ = 0;
};

} // namespace

// Sections are tried in table order, and the first whose stored bytes hold the whole range decides
// the result. For example, with a section at VA 0x1000, rawSize 0x400, virtualSize 0x300 and
// rawOffset 0x600, an RVA of 0x1100 with length 0x100 gives within 0x100 inside stored 0x300, so
// the offset is 0x700.
bool PeRvaToFileOffset(const PeImage& image, std::size_t fileSize, std::uint32_t rva, std::uint32_t length,
                       std::uint32_t& offset) {
    for (const PeSection& section : image.sections) {
        if (rva < section.virtualAddress) {
            continue;
        }
        // Only the bytes both stored in the file and mapped (within the virtual size, when one is given) count.
        const std::uint32_t stored =
            section.virtualSize != 0 ? std::min(section.rawSize, section.virtualSize) : section.rawSize;
        const std::uint32_t within = rva - section.virtualAddress;
        if (!InBounds(stored, within, length)) {
            continue;
        }
        // A section that holds the range but whose raw bytes run past the file ends the search
        // with false. Later sections are not tried.
        if (!InBounds(fileSize, section.rawOffset, within) ||
            !InBounds(fileSize, static_cast<std::size_t>(section.rawOffset) + within, length)) {
            return false;
        }
        offset = section.rawOffset + within;
        return true;
    }
    return false;
}

bool ParsePeImage(const std::uint8_t* data, std::size_t size, PeImage& image, std::string& error) {
    // The image is cleared first. On failure it keeps whatever was read before the failing check.
    image = PeImage{};
    PeHeaders headers;
    // Only the signature and the file header are required from FindPeHeaders. The rest is checked
    // here through the flags it sets.
    switch (FindPeHeaders(data, size, kPeNtHeadersMinimum, headers)) {
    case PeHeadersStatus::kFound:
        break;
    case PeHeadersStatus::kNoDosHeader:
        error = "no DOS header";
        return false;
    case PeHeadersStatus::kOutsideTheData:
        error = "PE header at " + Hex(headers.peOffset) + " lies outside the file";
        return false;
    case PeHeadersStatus::kNoPeSignature:
        error = "no PE signature at " + Hex(headers.peOffset);
        return false;
    }
    image.peOffset = static_cast<std::uint32_t>(headers.peOffset);
    image.machine = headers.machine;
    image.timeStamp = headers.timeStamp;
    image.characteristics = headers.characteristics;
    const std::size_t optionalSize = headers.optionalSize;
    const std::size_t optional = headers.optionalHeader;
    // The optional header must reach past its magic. Together with optionalHeaderInData, this
    // means the magic in headers was actually read from the file rather than left at 0.
    if (!headers.optionalHeaderInData || optionalSize < kPeOptionalMagic + 2) {
        error = "optional header (" + std::to_string(optionalSize) + " bytes) is too short or lies outside the file";
        return false;
    }
    const std::uint8_t* header = data + optional;
    image.magic = headers.magic;
    if (image.magic != kPe32Magic && image.magic != kPe32PlusMagic) {
        error = "neither a PE32 nor a PE32+ image (optional header magic " + Hex(image.magic) + ")";
        return false;
    }
    const bool plus = headers.IsPe32Plus();
    // This proves the optional header reaches the directory count and lies in the data, so the
    // fixed fields read below, which precede the count, are in bounds.
    if (!headers.HasDirectoryCount()) {
        error = "optional header (" + std::to_string(optionalSize) + " bytes) is too short or lies outside the file";
        return false;
    }
    // In PE32+ the image base is a 64-bit value assembled from two little-endian halves; in PE32
    // it is 32 bits at its own offset.
    image.imageBase = plus ? ReadLe32(header + kPe32PlusOptionalImageBase) |
                                 static_cast<std::uint64_t>(ReadLe32(header + kPe32PlusOptionalImageBase + 4)) << 32
                           : ReadLe32(header + kPeOptionalImageBase);
    image.sectionAlignment = ReadLe32(header + kPeOptionalSectionAlignment);
    image.fileAlignment = ReadLe32(header + kPeOptionalFileAlignment);
    image.majorImageVersion = ReadLe16(header + kPeOptionalImageVersion);
    image.minorImageVersion = ReadLe16(header + kPeOptionalImageVersion + 2);
    image.sizeOfHeaders = ReadLe32(header + kPeOptionalSizeOfHeaders);
    image.checkSum = ReadLe32(header + kPeOptionalCheckSum);
    image.checkSumOffset = static_cast<std::uint32_t>(optional + kPeOptionalCheckSum);
    image.subsystem = ReadLe16(header + kPeOptionalSubsystem);
    image.dllCharacteristics = ReadLe16(header + kPeOptionalDllCharacteristics);
    image.directoriesOffset = static_cast<std::uint32_t>(headers.directories);
    const std::size_t directoryCount = headers.DirectoryCount(data);
    // HasDirectoryCount() ensures the subtraction does not wrap, and the division drops any
    // partial entry. For example, a PE32+ optionalSize of 240 leaves 240 - 112 = 128 bytes, which
    // allows at most 16 entries of 8 bytes each.
    if (directoryCount > (optional + optionalSize - headers.directories) / kPeDataDirectorySize) {
        error = std::to_string(directoryCount) + " data directories do not fit the optional header";
        return false;
    }
    for (std::size_t i = 0; i < directoryCount; ++i) {
        const std::uint8_t* entry = data + headers.Directory(i);
        image.directories.push_back(PeDataDirectory{ReadLe32(entry), ReadLe32(entry + 4)});
    }

    const std::size_t sectionCount = headers.sectionCount;
    if (!headers.sectionTableInData) {
        error = "section table (" + std::to_string(sectionCount) + " sections) runs outside the file";
        return false;
    }
    // Section headers are read in table order. Each name stops at its first zero byte or after 8
    // bytes.
    for (std::size_t i = 0; i < sectionCount; ++i) {
        const std::uint8_t* entry = data + headers.sectionTable + i * kPeSectionHeaderSize;
        PeSection section;
        for (std::size_t c = 0; c < 8 && entry[c] != 0; ++c) {
            section.name.push_back(static_cast<char>(entry[c]));
        }
        section.virtualSize = ReadLe32(entry + kPeSectionVirtualSize);
        section.virtualAddress = ReadLe32(entry + kPeSectionVirtualAddress);
        section.rawSize = ReadLe32(entry + kPeSectionRawSize);
        section.rawOffset = ReadLe32(entry + kPeSectionRawOffset);
        section.characteristics = ReadLe32(entry + kPeSectionCharacteristics);
        image.sections.push_back(section);
    }

    // Having no resource directory, or one of size 0, is a success with an empty resource list.
    if (image.directories.size() <= kPeDirectoryResource || image.directories[kPeDirectoryResource].size == 0) {
        return true; // no resources
    }
    const PeDataDirectory& resources = image.directories[kPeDirectoryResource];
    std::uint32_t root = 0;
    // The directory's whole size must lie in one section's stored bytes. That size then becomes
    // the extent every tree structure must fit within, while resource data is checked separately
    // against the sections.
    if (!PeRvaToFileOffset(image, size, resources.address, resources.size, root)) {
        error = "resource directory (" + Hex(resources.address) + ", " + std::to_string(resources.size) +
                " bytes) lies outside the file's sections";
        return false;
    }
    ResourceTreeReader reader(data, size, image, root, resources.size);
    return reader.Read(error);
}

// The checks run in order: file alignment range and power of two, then file alignment not above
// section alignment, then section alignment. Since section alignment is then at least the nonzero
// file alignment, its power-of-two test never sees 0. For example, 512 and 4096 pass, while 512
// and 256 fail at the second check.
bool CheckAlignments(const PeImage& image, std::string& error) {
    const std::uint32_t alignment = image.fileAlignment;
    if (alignment < kPeMinFileAlignment || alignment > kPeMaxFileAlignment || (alignment & (alignment - 1)) != 0) {
        error = "its FileAlignment " + std::to_string(alignment) + " is not a power of two from 512 to 65536";
        return false;
    }
    if (alignment > image.sectionAlignment) {
        error = "its FileAlignment " + std::to_string(alignment) + " is larger than its SectionAlignment " +
                std::to_string(image.sectionAlignment);
        return false;
    }
    const std::uint32_t sectionAlignment = image.sectionAlignment;
    if (sectionAlignment > kPeMaxSectionAlignment || (sectionAlignment & (sectionAlignment - 1)) != 0) {
        error = "its SectionAlignment " + std::to_string(sectionAlignment) + " is not a power of two up to " +
                std::to_string(kPeMaxSectionAlignment);
        return false;
    }
    return true;
}
