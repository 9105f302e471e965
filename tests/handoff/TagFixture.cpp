// Byte fixtures for the install tag.
#include "tests/handoff/TagFixture.h"

#include <algorithm>

#include "pe/PeChecksum.h"

// Writes the low byte first, then the next byte; the casts drop any bits above 16, so 0x1234 at
// offset 0 gives 34 12. Growing with resize fills any gap with zeros.
void PutLe16(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    if (bytes.size() < offset + 2) {
        bytes.resize(offset + 2);
    }
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Low half first, then high half, so 0x11223344 is stored as 44 33 22 11.
void PutLe32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    PutLe16(bytes, offset, value & 0xFFFF);
    PutLe16(bytes, offset + 2, value >> 16);
}

// Swaps the two low bytes and stores them little-endian, which leaves the high byte first: 300
// (0x012C) becomes 01 2C.
void PutBe16(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    PutLe16(bytes, offset, (value >> 8 & 0xFF) | (value & 0xFF) << 8);
}

// Copies every byte of `text`, embedded NULs included, so "PE\0\0" built with an explicit length
// lands as four bytes.
void PutText(Bytes& bytes, std::size_t offset, const std::string& text) {
    if (bytes.size() < offset + text.size()) {
        bytes.resize(offset + text.size());
    }
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The PE32+ optional header is 16 bytes longer before the data directories, hence 168 instead of
// 152.
std::size_t CertificateFieldOf(bool pe32Plus) { return pe32Plus ? 168 : 152; }

std::size_t TagOffsetOf(const TagLayout& layout) {
    // The default is C plus the 12 + L bytes of the entry, rounded up to a multiple of 8. With C =
    // 0x200 and L = 300: 312 is already aligned, so the tag is at 0x338. With L = 301: 313 + 7 =
    // 320, masked to 320.
    return layout.tagOffset.value_or(layout.certificateOffset + ((12 + layout.derLength + 7) & ~std::size_t{7}));
}

// The header is four magic bytes plus a 2-byte length, or with `alternateForm` plus a 2-byte zero
// before the length. The offset assumes a four-byte magic whatever `layout.magic` holds.
std::size_t TextOffsetOf(const TagLayout& layout) { return TagOffsetOf(layout) + (layout.alternateForm ? 8 : 6); }

std::size_t TextEndOf(const TagLayout& layout) { return TextOffsetOf(layout) + layout.text.size(); }

Bytes BuildTaggedFile(const TagLayout& layout) {
    Bytes bytes;
    PutText(bytes, 0, "MZ");
    // e_lfanew at 0x3C points at P. Everything between is left zero.
    PutLe32(bytes, 0x3C, static_cast<std::uint32_t>(layout.peOffset));
    PutText(bytes, layout.peOffset, std::string("PE\0\0", 4));
    if (layout.pe32Plus) {
        PutLe16(bytes, layout.peOffset + 24, 0x20B);
    }
    PutLe32(bytes, layout.peOffset + CertificateFieldOf(layout.pe32Plus),
            static_cast<std::uint32_t>(layout.certificateOffset));

    const std::size_t c = layout.certificateOffset;
    // dwLength is 12 + L unpadded: the 8-byte entry header plus the 4-byte DER header plus the
    // content.
    PutLe32(bytes, c, static_cast<std::uint32_t>(12 + layout.derLength));
    PutLe16(bytes, c + 4, 0x200);
    PutLe16(bytes, c + 6, 2);
    // bytes[] does not grow like the Put helpers, so room for the two DER header bytes is made
    // first.
    if (bytes.size() < c + 10) {
        bytes.resize(c + 10);
    }
    // Tag and length form come from the layout unchecked, so tests can build headers the locator
    // must refuse.
    bytes[c + 8] = layout.derTag;
    bytes[c + 9] = layout.derLengthForm;
    PutBe16(bytes, c + 10, static_cast<std::uint32_t>(layout.derLength));
    PutText(bytes, c + 12, std::string(layout.derLength, '\xA5'));
    const std::size_t tag = TagOffsetOf(layout);
    // Padding is written only when the tag lies past the DER content. A tagOffset inside the
    // content gets no fill, and the magic overwrites content bytes.
    if (tag > c + 12 + layout.derLength) {
        PutText(bytes, c + 12 + layout.derLength, std::string(tag - (c + 12 + layout.derLength), '\xEE'));
    }
    PutText(bytes, tag, layout.magic);
    if (layout.alternateForm) {
        PutBe16(bytes, tag + 4, 0);
        PutBe16(bytes, tag + 6, static_cast<std::uint32_t>(layout.text.size()));
    } else {
        PutBe16(bytes, tag + 4, static_cast<std::uint32_t>(layout.text.size()));
    }
    // With an empty text nothing is written here; the resize after it still extends the file to
    // TextEndOf unless fileSize says otherwise.
    PutText(bytes, TextOffsetOf(layout), layout.text);
    // Fields written later (the PE header after the tag) may lie beyond the text.
    bytes.resize(layout.fileSize.value_or(std::max(bytes.size(), TextEndOf(layout))));
    return bytes;
}

namespace {

// Starts as 0x200 zero bytes, so the headers end exactly where the certificate table of
// MakeSignedPe32 begins. Every field written here lies below that offset.
Bytes MakePeHeaders(bool pe32Plus) {
    Bytes bytes(kFixtureCertificateOffset, 0);
    PutText(bytes, 0, "MZ");
    PutLe32(bytes, 0x3C, kFixturePeOffset);
    const std::size_t p = kFixturePeOffset;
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
    PutLe32(bytes, optional + (pe32Plus ? 108 : 92), 16); // NumberOfRvaAndSizes
    return bytes;
}

} // namespace

Bytes MakeSignedPe32(std::size_t derLength, bool pe32Plus) {
    Bytes bytes = MakePeHeaders(pe32Plus);
    const std::size_t c = kFixtureCertificateOffset;
    // The same 8-byte rounding as TagOffsetOf: derLength 300 gives 312, derLength 5 gives 24.
    const std::size_t tableSize = (12 + derLength + 7) & ~std::size_t{7};
    // Unlike BuildTaggedFile, dwLength here is the padded size.
    PutLe32(bytes, c, static_cast<std::uint32_t>(tableSize));
    PutLe16(bytes, c + 4, 0x200);
    PutLe16(bytes, c + 6, 2);
    // bytes was exactly 0x200 long. After this resize and the 2-byte length at c + 10, the size is
    // c + 12, so push_back appends the content right after the DER header.
    bytes.resize(c + 10);
    bytes[c + 8] = 0x30;
    bytes[c + 9] = 0x82;
    PutBe16(bytes, c + 10, static_cast<std::uint32_t>(derLength));
    // Content cycles 1..255 and is never zero (i = 0 gives 1, i = 255 gives 1 again), so it cannot
    // be mistaken for the zero padding that follows.
    for (std::size_t i = 0; i < derLength; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(i % 255 + 1));
    }
    // Pads with zeros up to the 8-byte boundary.
    bytes.resize(c + tableSize);
    const std::size_t field = kFixturePeOffset + CertificateFieldOf(pe32Plus);
    PutLe32(bytes, field, static_cast<std::uint32_t>(c));
    // The directory's size equals the padded dwLength.
    PutLe32(bytes, field + 4, static_cast<std::uint32_t>(tableSize));
    const std::size_t checksumField = kFixturePeOffset + kPeChecksumField;
    // Computed last, over the finished bytes, since any later write would leave the stored
    // checksum stale.
    PutLe32(bytes, checksumField, ComputePeChecksum(bytes.data(), bytes.size(), checksumField));
    return bytes;
}

// Only the 0x200 header bytes; the certificate directory entry stays zero.
Bytes MakeUnsignedPe32(bool pe32Plus) { return MakePeHeaders(pe32Plus); }
