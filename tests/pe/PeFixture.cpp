// The PE fixtures of the tests, built in memory: resource images, install-tag layouts, signed files.
#include "tests/pe/PeFixture.h"

#include <algorithm>
#include <map>

#include "pe/PeChecksum.h"

namespace {

// Unlike PutLe16, Put16 never grows the vector, so the caller must have sized out to cover at + 2.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    Put16(out, at, value & 0xFFFF);
    Put16(out, at + 2, value >> 16);
}
// Align rounds up to the next multiple: Align(13, 4) = 16 and Align(16, 4) = 16.
std::size_t Align(std::size_t value, std::size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// One directory of the tree: its keys in order, each leading to a subdirectory or (at the last level) a resource.
struct Directory {
    std::vector<PeResourceKey> keys;
    // At the last level an entry's target is an index into resources. At other levels it is an
    // index into directories.
    std::vector<std::size_t> targets; // index of the subdirectory, or of the resource
};

} // namespace

PeResourceKey Id(std::uint16_t id) {
    PeResourceKey key;
    key.id = id;
    return key;
}

PeResourceKey Name(const std::u16string& name) {
    PeResourceKey key;
    key.named = true;
    key.name = name;
    return key;
}

std::vector<std::uint8_t> BytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> BuildPeImage(const std::vector<FixtureResource>& resources, std::uint32_t checkSum) {
    // The tree: directory 0 is the root (types); each type has a names directory, each name a languages directory.
    std::vector<Directory> directories(1);
    // level records each directory's depth: 0 for the root of types, 1 for a type's names and 2
    // for a name's languages. It parallels directories.
    std::vector<int> level(1, 0);
    // For a non-leaf key already in the directory, child returns its existing subdirectory, so
    // resources that share a type or name share directories. Leaf keys are always appended and
    // point at the resource index. Keys keep their insertion order.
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
    for (std::size_t i = 0; i < resources.size(); ++i) {
        const std::size_t names = child(0, resources[i].type, false, 0);
        const std::size_t languages = child(names, resources[i].name, false, 0);
        child(languages, resources[i].language, true, i);
    }

    // Offsets inside the section: directories (with their entries), data entries, names, data.
    std::vector<std::size_t> directoryAt(directories.size());
    // Each directory takes its header plus one entry per key, laid out in creation order from
    // section offset 0.
    std::size_t at = 0;
    for (std::size_t d = 0; d < directories.size(); ++d) {
        directoryAt[d] = at;
        at += kPeResourceDirectorySize + directories[d].keys.size() * kPeResourceEntrySize;
    }
    // One data entry per resource follows all directories, in resource order.
    const std::size_t dataEntries = at;
    at += resources.size() * kPeResourceDataEntrySize;
    // Each distinct name string is stored once, as a 2-byte count and then its UTF-16 units. The
    // map keeps repeated names in different directories from being stored again.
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
        // Each resource's data starts on a 4-byte boundary within the section.
        at = Align(at, 4);
        dataAt[i] = at;
        at += resources[i].data.size();
    }
    const std::size_t sectionSize = at;
    // The raw size is rounded up to the 0x200 file alignment written below, so a section of 0x234
    // bytes takes 0x400 in the file.
    const std::size_t rawSize = Align(sectionSize, 0x200);

    std::vector<std::uint8_t> out(kFixtureResourceOffset + rawSize, 0);
    out[0] = 'M';
    out[1] = 'Z';
    Put32(out, kPeNewHeaderField, kFixturePeOffset);
    // The signature's last two bytes stay zero from the vector's initialization.
    out[kFixturePeOffset] = 'P';
    out[kFixturePeOffset + 1] = 'E';
    const std::size_t fileHeader = kFixturePeOffset + 4;
    Put16(out, fileHeader + kPeFileHeaderMachine, 0x14C);
    Put16(out, fileHeader + kPeFileHeaderSectionCount, 1);
    Put16(out, fileHeader + kPeFileHeaderOptionalSize, 224);
    Put16(out, fileHeader + kPeFileHeaderCharacteristics, 0x0102);
    const std::size_t optional = kFixtureOptionalHeader;
    Put16(out, optional + kPeOptionalMagic, kPe32Magic);
    Put32(out, optional + kPeOptionalImageBase, 0x400000);
    Put32(out, optional + kPeOptionalSectionAlignment, 0x1000);
    Put32(out, optional + kPeOptionalFileAlignment, 0x200);
    Put32(out, optional + kPeOptionalSizeOfHeaders, kFixtureResourceOffset);
    Put32(out, optional + kPeOptionalCheckSum, checkSum);
    Put16(out, optional + kPeOptionalSubsystem, 2);
    Put32(out, optional + kPeOptionalDirectoryCount, 16);
    // The resource directory's size is the unpadded section size, the same value as the section's
    // virtual size below. The raw size below is padded.
    Put32(out, kFixtureResourceDirectoryField, kFixtureResourceRva);
    Put32(out, kFixtureResourceDirectoryField + 4, static_cast<std::uint32_t>(sectionSize));
    const std::size_t section = kFixtureSectionTable;
    // The name is copied without its terminator, and the rest of the 8-byte field is left zero.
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
        // The named count is written first and the ID count second, while the entries follow in
        // key insertion order.
        Put16(out, base + directoryAt[d] + kPeResourceDirectoryNamedCount, static_cast<std::uint32_t>(named));
        Put16(out, base + directoryAt[d] + kPeResourceDirectoryIdCount,
              static_cast<std::uint32_t>(directory.keys.size() - named));
        for (std::size_t e = 0; e < directory.keys.size(); ++e) {
            const std::size_t entry = base + directoryAt[d] + kPeResourceDirectorySize + e * kPeResourceEntrySize;
            const PeResourceKey& key = directory.keys[e];
            // A named entry stores the high bit together with the name string's section offset. An
            // ID entry stores the ID.
            Put32(out, entry, key.named ? kPeResourceHighBit | static_cast<std::uint32_t>(nameAt[key.name]) : key.id);
            const std::size_t target = directory.targets[e];
            // At levels 0 and 1, the entry points with the high bit set to its subdirectory. At
            // level 2, the languages level, it points to the data entry of the resource whose
            // index is the target.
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
        // The data's RVA is the section's RVA plus the data's offset in the section.
        Put32(out, entry + kPeResourceDataRva, static_cast<std::uint32_t>(kFixtureResourceRva + dataAt[i]));
        Put32(out, entry + kPeResourceDataSize, static_cast<std::uint32_t>(resources[i].data.size()));
        Put32(out, entry + kPeResourceDataCodePage, resources[i].codePage);
        std::copy(resources[i].data.begin(), resources[i].data.end(), out.begin() + base + dataAt[i]);
    }
    return out;
}

// In PE32+, BaseOfData at optional + 24 is dropped (−4 bytes), ImageBase widens from 4 to 8 bytes
// (+4), and the four stack and heap sizes widen from 4 to 8 bytes each (+16). The header grows by
// 16 bytes. Sixteen bytes of header padding before the section are dropped, so the section stays
// at kFixtureResourceOffset.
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
    out.insert(out.end(), at(optional + 88), at(kFixtureResourceOffset - 16)); // loader flags .. headers' padding
    out.insert(out.end(), at(kFixtureResourceOffset), pe32.end());
    // One 32-bit write puts the x86-64 machine 0x8664 in the low half and rewrites the existing
    // NumberOfSections bytes at P + 6 and P + 7 unchanged.
    WriteLe32(&out[kFixturePeOffset + 4], 0x8664 | (static_cast<std::uint32_t>(out[kFixturePeOffset + 6]) << 16) |
                                              (static_cast<std::uint32_t>(out[kFixturePeOffset + 7]) << 24));
    // 240 is the PE32 size of 224 plus the 16 bytes gained above.
    out[kFixturePeOffset + 4 + kPeFileHeaderOptionalSize] = 240;
    // 0x0B followed by 0x02 is 0x20B in little-endian order.
    out[optional + kPeOptionalMagic] = 0x0B;
    out[optional + kPeOptionalMagic + 1] = 0x02;
    return out;
}

// ---- Install tags and signed files ----------------------------------------------------------------------------

void PutLe16(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    // Unlike Put16, this helper first grows the vector with zeros. Builders can therefore write
    // fields in any order, and the file ends at the farthest byte written.
    if (bytes.size() < offset + 2) {
        bytes.resize(offset + 2);
    }
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    PutLe16(bytes, offset, value & 0xFFFF);
    PutLe16(bytes, offset + 2, value >> 16);
}

void PutBe16(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    // The two low bytes are swapped before the little-endian write, so 0x012C is stored as 0x01,
    // 0x2C.
    PutLe16(bytes, offset, (value >> 8 & 0xFF) | (value & 0xFF) << 8);
}

void PutText(Bytes& bytes, std::size_t offset, const std::string& text) {
    if (bytes.size() < offset + text.size()) {
        bytes.resize(offset + text.size());
    }
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// These are the certificate data-directory entry's offsets from P. The optional header starts at P
// + 24, and entry 4 of the directories, at optional + 96 in PE32 or optional + 112 in PE32+, lies
// 32 bytes further on.
std::size_t CertificateFieldOf(bool pe32Plus) { return pe32Plus ? 168 : 152; }

std::size_t TagOffsetOf(const TagLayout& layout) {
    // Without an explicit tagOffset, 12 + L is rounded up to a multiple of 8: L = 300 gives C +
    // 312, L = 301 gives C + 320, L = 0 gives C + 16, and L = 65535 gives C + 65552.
    return layout.tagOffset.value_or(layout.certificateOffset + ((12 + layout.derLength + 7) & ~std::size_t{7}));
}

std::size_t TextOffsetOf(const TagLayout& layout) { return TagOffsetOf(layout) + (layout.alternateForm ? 8 : 6); }

std::size_t TextEndOf(const TagLayout& layout) { return TextOffsetOf(layout) + layout.text.size(); }

Bytes BuildTaggedFile(const TagLayout& layout) {
    Bytes bytes;
    PutText(bytes, 0, "MZ");
    PutLe32(bytes, 0x3C, static_cast<std::uint32_t>(layout.peOffset));
    PutText(bytes, layout.peOffset, std::string("PE\0\0", 4));
    // In PE32 form the magic at P + 24 is left zero, and the locator reads any magic other than
    // 0x20B as PE32.
    if (layout.pe32Plus) {
        PutLe16(bytes, layout.peOffset + 24, 0x20B);
    }
    PutLe32(bytes, layout.peOffset + CertificateFieldOf(layout.pe32Plus),
            static_cast<std::uint32_t>(layout.certificateOffset));

    const std::size_t c = layout.certificateOffset;
    // dwLength is 12 + L without the padding up to the tag, unlike MakeSignedPe32, which stores
    // the padded size.
    PutLe32(bytes, c, static_cast<std::uint32_t>(12 + layout.derLength));
    PutLe16(bytes, c + 4, 0x200);
    PutLe16(bytes, c + 6, 2);
    // The file is grown first so that C + 8 and C + 9 can be indexed directly.
    if (bytes.size() < c + 10) {
        bytes.resize(c + 10);
    }
    // The DER tag and length form come from the layout, so cases can vary them. The length follows
    // at C + 10 in big-endian order, and 0xA5 fills the DER contents.
    bytes[c + 8] = layout.derTag;
    bytes[c + 9] = layout.derLengthForm;
    PutBe16(bytes, c + 10, static_cast<std::uint32_t>(layout.derLength));
    PutText(bytes, c + 12, std::string(layout.derLength, '\xA5'));
    const std::size_t tag = TagOffsetOf(layout);
    // Padding up to the tag is filled with 0xEE. If tagOffset lies inside the signature, no
    // padding is written and the tag overwrites DER bytes.
    if (tag > c + 12 + layout.derLength) {
        PutText(bytes, c + 12 + layout.derLength, std::string(tag - (c + 12 + layout.derLength), '\xEE'));
    }
    PutText(bytes, tag, layout.magic);
    if (layout.alternateForm) {
        // In the alternate form the first length is 0 and the second holds the text's length.
        PutBe16(bytes, tag + 4, 0);
        PutBe16(bytes, tag + 6, static_cast<std::uint32_t>(layout.text.size()));
    } else {
        PutBe16(bytes, tag + 4, static_cast<std::uint32_t>(layout.text.size()));
    }
    PutText(bytes, TextOffsetOf(layout), layout.text);
    // Fields written later (the PE header after the tag) may lie beyond the text.
    bytes.resize(layout.fileSize.value_or(std::max(bytes.size(), TextEndOf(layout))));
    return bytes;
}

namespace {

Bytes MakePeHeaders(bool pe32Plus) {
    // The headers are zero-filled up to kFixtureCertificateOffset, so a certificate table appended
    // by the caller starts right after them.
    Bytes bytes(kFixtureCertificateOffset, 0);
    PutText(bytes, 0, "MZ");
    PutLe32(bytes, 0x3C, kSignedFixturePeOffset);
    const std::size_t p = kSignedFixturePeOffset;
    PutText(bytes, p, std::string("PE\0\0", 4));
    PutLe16(bytes, p + 4, pe32Plus ? 0x8664 : 0x14C); // x86-64 or i386
    PutLe16(bytes, p + 6, 0);                         // no sections
    PutLe16(bytes, p + 20, pe32Plus ? 240 : 224);     // SizeOfOptionalHeader with 16 directories
    PutLe16(bytes, p + 22, pe32Plus ? 0x22 : 0x102);
    const std::size_t optional = p + 24;
    PutLe16(bytes, optional, pe32Plus ? 0x20B : 0x10B);
    PutLe32(bytes, optional + 32, 0x1000);                // SectionAlignment
    PutLe32(bytes, optional + 36, 0x200);                 // FileAlignment
    PutLe32(bytes, optional + 56, 0x1000);                // SizeOfImage
    PutLe32(bytes, optional + 60, 0x200);                 // SizeOfHeaders
    PutLe16(bytes, optional + 68, 2);                     // GUI
    // NumberOfRvaAndSizes sits 16 bytes further on in PE32+ because ImageBase and the stack and
    // heap sizes are wider there.
    PutLe32(bytes, optional + (pe32Plus ? 108 : 92), 16); // NumberOfRvaAndSizes
    return bytes;
}

} // namespace

Bytes MakeSignedPe32(std::size_t derLength, bool pe32Plus) {
    Bytes bytes = MakePeHeaders(pe32Plus);
    const std::size_t c = kFixtureCertificateOffset;
    // 12 + L is rounded up to 8 here as well. This padded size is stored both as dwLength and as
    // the directory size.
    const std::size_t tableSize = (12 + derLength + 7) & ~std::size_t{7};
    PutLe32(bytes, c, static_cast<std::uint32_t>(tableSize));
    PutLe16(bytes, c + 4, 0x200);
    PutLe16(bytes, c + 6, 2);
    bytes.resize(c + 10);
    bytes[c + 8] = 0x30;
    bytes[c + 9] = 0x82;
    PutBe16(bytes, c + 10, static_cast<std::uint32_t>(derLength));
    // The DER contents cycle through the values 1 to 255, so none of these bytes is zero.
    for (std::size_t i = 0; i < derLength; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(i % 255 + 1));
    }
    bytes.resize(c + tableSize);
    const std::size_t field = kSignedFixturePeOffset + CertificateFieldOf(pe32Plus);
    PutLe32(bytes, field, static_cast<std::uint32_t>(c));
    PutLe32(bytes, field + 4, static_cast<std::uint32_t>(tableSize));
    // The checksum is computed last, with its own field counted as zero, so it covers every other
    // byte of the finished file.
    const std::size_t checksumField = kSignedFixturePeOffset + kPeChecksumField;
    PutLe32(bytes, checksumField, ComputePeChecksum(bytes.data(), bytes.size(), checksumField));
    return bytes;
}

// The certificate directory stays zero and the file ends at kFixtureCertificateOffset, so the
// result has the signed fixture's headers and no table.
Bytes MakeUnsignedPe32(bool pe32Plus) { return MakePeHeaders(pe32Plus); }
