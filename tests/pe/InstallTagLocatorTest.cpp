// The install tag locator over small byte fixtures: layout, both length forms, every bound at its edge, in PE32 and
// PE32+ files alike.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "pe/InstallTagLocator.h"
#include "tests/pe/PeFixture.h"

namespace {

// Runs the locator over a heap block of exactly the file's size, so that AddressSanitizer reports any read past it.
std::optional<InstallTagLocation> LocateExactly(const Bytes& file) {
    // The file is copied into a block allocated at exactly its size, so any read past the last
    // byte leaves the allocation. The memcpy is skipped for an empty file, whose data pointer may
    // be null, but the locator is still called with a valid pointer and size 0.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[file.size()]);
    if (!file.empty()) {
        std::memcpy(block.get(), file.data(), file.size());
    }
    return LocateInstallTag(block.get(), file.size());
}

// The form every case of a table is built in.
bool plus = false;

// Form reads the global plus, so each layout a table builds follows whatever form Check set before
// it called the table.
TagLayout Form() {
    TagLayout layout;
    layout.pe32Plus = plus;
    return layout;
}

TagLayout WithLength(std::size_t derLength) {
    TagLayout layout = Form();
    layout.derLength = derLength;
    return layout;
}

// This is the offset of the certificate table's file-offset field: P + 152 in PE32 and P + 168 in
// PE32+.
std::size_t Field(const TagLayout& layout) { return layout.peOffset + CertificateFieldOf(layout.pe32Plus); }

// A layout in which the PE header comes last: the file ends with the certificate table's offset field (P + 156, or
// P + 172 in PE32+).
TagLayout PeHeaderLast() {
    TagLayout layout = Form();
    layout.certificateOffset = 0x40;
    layout.derLength = 4; // T = C + 16
    layout.text = "abc";  // ends at C + 25
    // The text ends at 0x59, so the PE header at 0x60 comes after it. The offset field's end, P +
    // 156 = 0xFC (or P + 172 = 0x10C), is then the file's size.
    layout.peOffset = 0x60;
    return layout;
}

// make builds the file on each call, so a table evaluated again after plus changes yields files of
// the other form. Rows with found false leave the three expected offsets at 0, and Check never
// compares them.
struct LocatorCase {
    const char* name;
    std::function<Bytes()> make;
    bool found;
    std::size_t tagOffset = 0;
    std::size_t textOffset = 0;
    std::size_t textLength = 0;
};

// The expected offsets come from the same helpers that placed the tag. A passing case therefore
// shows that the locator agrees with the fixture's layout rules.
LocatorCase Found(const char* name, const TagLayout& layout) {
    return {name,
            [layout] { return BuildTaggedFile(layout); },
            true,
            TagOffsetOf(layout),
            TextOffsetOf(layout),
            layout.text.size()};
}

// The file comes from make, but the expected offsets come from the unpatched layout. This is for
// patches that must not move or hide the tag.
LocatorCase FoundIn(const char* name, std::function<Bytes()> make, const TagLayout& layout) {
    return {name, std::move(make), true, TagOffsetOf(layout), TextOffsetOf(layout), layout.text.size()};
}

LocatorCase Missing(const char* name, std::function<Bytes()> make) { return {name, std::move(make), false}; }

LocatorCase Missing(const char* name, const TagLayout& layout) {
    return Missing(name, [layout] { return BuildTaggedFile(layout); });
}

// A base file with one field overwritten after it was built.
std::function<Bytes()> Patched(const TagLayout& layout, std::function<void(Bytes&)> patch) {
    // The layout and the patch are captured by value, so every call rebuilds a fresh file. The Put
    // helpers grow the vector, so a patch may also write past the built file's end.
    return [layout, patch] {
        Bytes bytes = BuildTaggedFile(layout);
        patch(bytes);
        return bytes;
    };
}

// fileSize is set to end(layout) + delta, so a negative delta cuts the file short of that end. For
// example, TagEnd6 with delta -2 makes the file end at T + 4, right after the magic.
TagLayout Sized(TagLayout layout, std::ptrdiff_t delta, std::size_t (*end)(const TagLayout&)) {
    layout.fileSize = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(end(layout)) + delta);
    return layout;
}

// The standard form's header is the four magic bytes plus one 2-byte big-endian length. The
// alternate form's header in TagEnd8 has two such lengths.
std::size_t TagEnd6(const TagLayout& layout) { return TagOffsetOf(layout) + 6; }
std::size_t TagEnd8(const TagLayout& layout) { return TagOffsetOf(layout) + 8; }
// The certificate entry's 8-byte header is followed by the DER tag, the length form and a 2-byte
// length, which gives C + 12.
std::size_t CertificateHeaderEnd(const TagLayout& layout) { return layout.certificateOffset + 12; }
std::size_t PeHeaderEnd(const TagLayout& layout) { return Field(layout) + 4; }

std::vector<LocatorCase> LayoutCases() {
    TagLayout base = Form();
    TagLayout alternate = Form();
    alternate.alternateForm = true;
    alternate.text = "xyz";
    TagLayout empty = Form();
    empty.alternateForm = true;
    empty.text = "";
    TagLayout firstLengthWins = Form();
    firstLengthWins.text = std::string("\x00\x03", 2) + "abc"; // N = 5; the text's first bytes look like a length
    TagLayout longest = Form();
    longest.text = std::string(65535, 'q');
    TagLayout zeroInside = Form();
    zeroInside.text = std::string("ab\0cd", 5);
    TagLayout unaligned = WithLength(301);
    // With L = 301, the locator expects the tag at C + ((12 + 301 + 7) & ~7) = C + 320, so a tag
    // at C + 313 must not be found.
    unaligned.tagOffset = unaligned.certificateOffset + 12 + 301; // where an unpadded writer would put it
    TagLayout beforeAlignment = WithLength(300);
    // (12 + 300 + 7) & ~7 = 312, so the tag here sits 8 bytes before the place the locator looks
    // and inside the signature's DER bytes.
    beforeAlignment.tagOffset = beforeAlignment.certificateOffset + 304; // short of the boundary at C + 312

    // A file whose DOS header, read as a certificate entry, would hold a tag: offset 0 still means unsigned.
    TagLayout atZero = Form();
    atZero.certificateOffset = 0;
    atZero.derLength = 4;
    // The entry written at offset 0 overwrites "MZ" with its length 16. Restoring "MZ" lets the
    // DOS check pass, so only the zero offset field keeps the tag at 16 from being found.
    const auto unsignedButTaggedAtZero = Patched(atZero, [](Bytes& b) { PutText(b, 0, "MZ"); });

    std::vector<LocatorCase> cases = {
        Found("standard form, L = 300: tag at C + 312, no padding", base),
        Found("L = 301: tag at C + 320 after 7 bytes of padding", WithLength(301)),
        Found("L = 0: tag at C + 16", WithLength(0)),
        Found("L = 65535: tag at C + 65552", WithLength(65535)),
        Found("alternate form: N = 0, M = 3, text at T + 8", alternate),
        Found("both lengths 0: an empty text", empty),
        Found("N = 5: the bytes at T + 6 are text, not a length", firstLengthWins),
        Found("a text of 65535 bytes", longest),
        Found("a zero byte inside the text does not shorten it", zeroInside),
        Missing("a tag right behind an unaligned signature", unaligned),
        Missing("a tag at an 8-byte boundary before the signature's end", beforeAlignment),
        Missing("unsigned: certificate table offset 0",
                Patched(base, [base](Bytes& b) { PutLe32(b, Field(base), 0); })),
        Missing("certificate table offset 0 with a tag at offset 16", unsignedButTaggedAtZero),
        Missing("DOS magic \"MX\"", Patched(base, [](Bytes& b) { b[1] = 'X'; })),
        Missing("PE signature with a non-zero last byte",
                Patched(base, [base](Bytes& b) { b[base.peOffset + 3] = 1; })),
        Missing("DER 0x30 0x83", Patched(base, [base](Bytes& b) { b[base.certificateOffset + 9] = 0x83; })),
        Missing("DER 0x30 0x81", Patched(base, [base](Bytes& b) { b[base.certificateOffset + 9] = 0x81; })),
        Missing("DER 0x31 0x82", Patched(base, [base](Bytes& b) { b[base.certificateOffset + 8] = 0x31; })),
        FoundIn("dwLength and the directory's size do not cover the tag",
                Patched(base,
                        [base](Bytes& b) {
                            // The expected location is unchanged, so the tag's position is taken
                            // from the DER length and not from these sizes. In PE32, P + 156 is
                            // the directory size right after the offset field at P + 152.
                            PutLe32(b, base.certificateOffset, 8);
                            PutLe32(b, base.peOffset + 156, 8);
                        }),
                base),
    };
    // std::string(magic, 4) keeps the trailing zero byte of "Zac\0", which std::string(magic)
    // would drop, so every candidate is four bytes long.
    for (const char* magic : {"zact", "ZACT", "Zacu", "Yact", "Zac\0"}) {
        TagLayout layout = Form();
        layout.magic = std::string(magic, 4);
        cases.push_back(Missing("a magic that differs in one byte or in case", layout));
    }
    return cases;
}

std::vector<LocatorCase> BoundCases() {
    TagLayout base = Form();
    TagLayout empty = Form();
    empty.alternateForm = true;
    empty.text = "";
    TagLayout alternate = Form();
    alternate.alternateForm = true;
    alternate.text = "xyz";
    const TagLayout peLast = PeHeaderLast();
    TagLayout peLastShifted = PeHeaderLast(); // same size, PE header one byte later: P + 156 = S + 1
    peLastShifted.peOffset += 1;
    // The file size stays at peLast's field end while P moves up by one. The field's last byte
    // therefore falls one past the file's end.
    peLastShifted.fileSize = PeHeaderEnd(peLast);

    // Each call returns a zero-filled file of the given size that starts with the prefix. With
    // size 0 and an empty prefix, PutText writes nothing and the file stays empty.
    const auto bytes = [](std::size_t size, const char* prefix) {
        return [size, prefix] {
            Bytes b(size, 0);
            PutText(b, 0, prefix);
            return b;
        };
    };
    return {
        Missing("an empty file", bytes(0, "")),
        Missing("S = 63: shorter than the DOS header", bytes(63, "MZ")),
        Missing("S = 64: a DOS header only", bytes(64, "MZ")),
        Found("text end = S", Sized(base, 0, TextEndOf)),
        Missing("text end = S + 1", Sized(base, -1, TextEndOf)),
        Found("alternate form, text end = S", Sized(alternate, 0, TextEndOf)),
        Missing("alternate form, text end = S + 1", Sized(alternate, -1, TextEndOf)),
        Found("both lengths 0, T + 8 = S", Sized(empty, 0, TagEnd8)),
        Missing("both lengths 0, T + 8 = S + 1", Sized(empty, -1, TagEnd8)),
        Missing("T + 6 = S with N = 0", Sized(empty, -2, TagEnd8)),
        Missing("T + 6 = S + 1", Sized(base, -1, TagEnd6)),
        Missing("T + 4 = S: the magic alone", Sized(base, -2, TagEnd6)),
        Missing("C + 12 = S", Sized(base, 0, CertificateHeaderEnd)),
        Missing("C + 12 = S + 1", Sized(base, -1, CertificateHeaderEnd)),
        Found("P + 156 = S", peLast),
        Missing("P + 156 = S + 1: the offset field cut", Sized(peLast, -1, PeHeaderEnd)),
        Missing("P + 156 = S + 1: the PE header one byte later", peLastShifted),
        Missing("PE32+ magic, P + 172 = S + 1, P + 156 = S - 15", Patched(Sized(peLast, 0, PeHeaderEnd),
                                                                          [peLast](Bytes& b) {
                                                                              // The optional header's magic is set to 0x20B, so
                                                                              // the offset is read only at P + 168. The file is
                                                                              // then cut or grown to end at P + 171, one byte
                                                                              // short of that field's end. In PE32 form a valid P
                                                                              // + 152 field still fits, but it is not consulted.
                                                                              PutLe16(b, peLast.peOffset + 24, 0x20B);
                                                                              b.resize(peLast.peOffset + 171);
                                                                          })),
        Missing("C = S",
                Patched(base, [base](Bytes& b) { PutLe32(b, Field(base), static_cast<std::uint32_t>(b.size())); })),
        Missing("C near 2^32: C + 12 wraps in 32 bits",
                Patched(base, [base](Bytes& b) { PutLe32(b, Field(base), 0xFFFFFFF8u); })),
        Missing("P = 2^32 - 1", Patched(base, [](Bytes& b) { PutLe32(b, 0x3C, 0xFFFFFFFFu); })),
        Missing("P near 2^32: P + 156 wraps in 32 bits",
                Patched(base, [](Bytes& b) { PutLe32(b, 0x3C, 0xFFFFFF70u); })),
        Missing("N = 65535 at the end of the file",
                Patched(Sized(base, 0, TagEnd6), [](Bytes& b) { PutBe16(b, b.size() - 2, 0xFFFF); })),
    };
}

// Runs each table in both forms; in PE32+ the names' "P + 156" stands for P + 172.
void Check(std::vector<LocatorCase> (*table)()) {
    // table() is called again for each form, so every layout built through Form picks up the plus
    // just set. After the loop, plus goes back to false for the later tests.
    for (const bool form : {false, true}) {
        plus = form;
        for (const LocatorCase& c : table()) {
            SCOPED_TRACE(std::string(form ? "PE32+: " : "PE32: ") + c.name);
            const std::optional<InstallTagLocation> location = LocateExactly(c.make());
            // An ASSERT is used here so a case that finds nothing stops before the expectations
            // below dereference the empty optional.
            ASSERT_EQ(location.has_value(), c.found);
            if (c.found) {
                EXPECT_EQ(location->tagOffset, c.tagOffset);
                EXPECT_EQ(location->textOffset, c.textOffset);
                EXPECT_EQ(location->textLength, c.textLength);
            }
        }
    }
    plus = false;
}

TEST(LocateInstallTag, FindsTheTagWhereTheLayoutPutsIt) { Check(LayoutCases); }

TEST(LocateInstallTag, ChecksEveryBoundAtItsEdge) { Check(BoundCases); }

// The optional header's magic alone decides where the table's offset is read: 0x20B at P + 168, anything else at
// P + 152, as a PE32 reader always did.
TEST(LocateInstallTag, ReadsTheOffsetWhereTheMagicSaysItIs) {
    // These layouts are built without Form, so they do not depend on the global plus. Only
    // pe32Plus writes 0x20B at P + 24 and the offset at P + 168.
    TagLayout pe32;
    TagLayout pe32Plus;
    pe32Plus.pe32Plus = true;
    const auto withMagic = [](TagLayout layout, std::uint32_t magic) {
        Bytes bytes = BuildTaggedFile(layout);
        PutLe16(bytes, layout.peOffset + 24, magic);
        return bytes;
    };
    // Only the magic word at P + 24 changes. Its field still holds the offset where the other form
    // would put it, so nothing is found.
    EXPECT_FALSE(LocateExactly(withMagic(pe32, 0x20B))) << "PE32+ magic, offset at P + 152 only";
    EXPECT_FALSE(LocateExactly(withMagic(pe32Plus, 0x10B))) << "PE32 magic, offset at P + 168 only";
    // The byte-swapped 0xB20, the neighbours 0x20A and 0x20C, and zero must all be read as PE32,
    // with the offset taken from P + 152.
    for (const std::uint32_t magic : {0x0u, 0x10Bu, 0x107u, 0x20Au, 0x20Cu, 0xB20u}) {
        SCOPED_TRACE(magic);
        const std::optional<InstallTagLocation> location = LocateExactly(withMagic(pe32, magic));
        ASSERT_TRUE(location.has_value()) << "read as PE32";
        EXPECT_EQ(location->tagOffset, TagOffsetOf(pe32));
    }
}

TEST(LocateInstallTag, ReadsTheTextItPointsAt) {
    TagLayout layout = Form();
    layout.text = "-lang=de -brand=ZLVR";
    const Bytes file = BuildTaggedFile(layout);
    const std::optional<InstallTagLocation> location = LocateExactly(file);
    ASSERT_TRUE(location.has_value());
    // The text is cut out of the built file at the returned offset and length, which checks both
    // values against the bytes the fixture wrote.
    EXPECT_EQ(std::string(file.begin() + static_cast<std::ptrdiff_t>(location->textOffset),
                          file.begin() + static_cast<std::ptrdiff_t>(location->textOffset + location->textLength)),
              layout.text);
}

} // namespace
