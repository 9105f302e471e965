// The stamping plan's C face: the pieces it gives rebuild the file a full rewrite gives, its checksum is the one a
// full recomputation gives, and it refuses what stamping cannot serve. It is handed the file's head and the table's
// bytes only, each in a block of exactly that size, so that AddressSanitizer reports any read beyond them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "pe/PeChecksum.h"
#include "pe/StampPlan.h"
#include "tests/pe/PeFixture.h"

namespace {

// Reads four bytes at `offset` as a little-endian value, so bytes 78 56 34 12 give 0x12345678; it
// reads back the CheckSum and size fields that Build and Rewrite wrote with PutLe32.
std::uint32_t Le32(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// A signed file laid out by the test, so that every field the plan changes can lie at an odd offset.
struct SignedFile {
    // Selects the PE32+ layout (machine 0x8664, magic 0x20B, a 240-byte optional header with
    // directories from 112) over PE32 (0x14C, 0x10B, 224 bytes, directories from 96), as Build
    // writes them.
    bool pe32Plus = false;
    std::size_t peOffset = 0x80;           // P; odd puts the CheckSum and the directory's size at odd offsets
    std::size_t tableOffset = 0x400;       // C; odd makes the stamped file's size odd
    std::size_t derLength = 300;           // L
    std::optional<std::string> oldTag;     // a tag already there
    bool oldTagAlternate = false;          // ... in the form "Zact", 0, length, text
    bool withSection = true;               // one section whose data ends where the table begins
    std::uint32_t storedChecksum = 1;      // 1: the true checksum; otherwise this value
    std::optional<std::uint16_t> wordAt40; // the word at 0x40, to steer the sum
};

// The certificate entry of the data directories: Build writes the table's offset here and its size
// 4 bytes later.
std::size_t FieldOfDirectory(const SignedFile& f) { return f.peOffset + CertificateFieldOf(f.pe32Plus); }
// The same offset from P serves both forms here, as the CheckSum field's place does not depend on
// pe32Plus.
std::size_t FieldOfChecksum(const SignedFile& f) { return f.peOffset + kPeChecksumField; }

// Writes the head, everything before C, first, then appends the table so that it always ends the
// file, and writes the directory entry and the CheckSum last. A default build is 0x400 + 312 =
// 1336 bytes.
Bytes Build(const SignedFile& f) {
    Bytes bytes(f.tableOffset, 0);
    // Bytes that differ everywhere, so that a word counted at the wrong place or parity shows in the sum.
    for (std::size_t i = 2; i < bytes.size(); ++i) {
        // The pattern starts at 2 because bytes 0 and 1 get "MZ"; i = 2 gives 2*37 + 0 + 11 = 85,
        // and the cast keeps the low byte once the value passes 255.
        bytes[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8) + 11);
    }
    PutText(bytes, 0, "MZ");
    // The field at 0x3C holds P, the place of the PE signature.
    PutLe32(bytes, 0x3C, static_cast<std::uint32_t>(f.peOffset));
    if (f.wordAt40) {
        // 0x40 lies between that field and P, outside every field the plan changes, so this word
        // moves the checksum's sum and nothing else.
        PutLe16(bytes, 0x40, *f.wordAt40);
    }
    const std::size_t p = f.peOffset;
    const std::size_t optionalSize = f.pe32Plus ? 240 : 224;
    PutText(bytes, p, std::string("PE\0\0", 4));
    PutLe16(bytes, p + 4, f.pe32Plus ? 0x8664 : 0x14C);
    // NumberOfSections; with 0 the zeroed section header below goes unused.
    PutLe16(bytes, p + 6, f.withSection ? 1 : 0);
    // SizeOfOptionalHeader; the optional header follows at P + 24, after the 4-byte signature and
    // the 20-byte file header.
    PutLe16(bytes, p + 20, static_cast<std::uint32_t>(optionalSize));
    const std::size_t optional = p + 24;
    PutLe16(bytes, optional, f.pe32Plus ? 0x20B : 0x10B);
    PutLe32(bytes, optional + 60, 0x200); // SizeOfHeaders
    // NumberOfRvaAndSizes is 16, and the loop clears all 16 entries of the pattern, so only the
    // certificate entry written at the end is non-zero.
    PutLe32(bytes, optional + (f.pe32Plus ? 108 : 92), 16);
    for (std::size_t d = 0; d < 16; ++d) {
        PutLe32(bytes, optional + (f.pe32Plus ? 112 : 96) + 8 * d, 0);
        PutLe32(bytes, optional + (f.pe32Plus ? 112 : 96) + 8 * d + 4, 0);
    }
    // The one section header follows the optional header and is zeroed first, so every field not
    // set below reads 0.
    const std::size_t section = optional + optionalSize;
    for (std::size_t i = 0; i < 40; ++i) {
        bytes[section + i] = 0;
    }
    if (f.withSection) {
        // Raw data runs from 0x200 up to C: for C = 0x403 SizeOfRawData is 0x203, so the section
        // ends exactly where the table begins.
        PutLe32(bytes, section + 16, static_cast<std::uint32_t>(f.tableOffset - 0x200)); // SizeOfRawData
        PutLe32(bytes, section + 20, 0x200);                                             // PointerToRawData
    }

    const std::size_t c = f.tableOffset;
    // The first four bytes are the table's own length, filled in below, then the words 0x0200 and
    // 0x0002; a DER header 0x30 0x82 follows with a big-endian length at 10 and 11, so the
    // signature takes 12 + L bytes.
    Bytes table = {0, 0, 0, 0, 0x00, 0x02, 0x02, 0x00, 0x30, 0x82};
    PutBe16(table, 10, static_cast<std::uint32_t>(f.derLength));
    for (std::size_t i = 0; i < f.derLength; ++i) {
        table.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    }
    // Rounds up to 8 with zeros: L = 300 gives 312 unchanged, L = 301 gives 313 padded to 320, L =
    // 1001 gives 1013 padded to 1016.
    table.resize((table.size() + 7) & ~std::size_t{7}, 0);
    // An old tag goes right after that padding, where Rewrite places the new tag, and is padded to
    // 8 again, so the old table is longer than the signature alone.
    if (f.oldTag) {
        PutText(table, table.size(), "Zact");
        if (f.oldTagAlternate) {
            PutBe16(table, table.size(), 0);
        }
        PutBe16(table, table.size(), static_cast<std::uint32_t>(f.oldTag->size()));
        PutText(table, table.size(), *f.oldTag);
        table.resize((table.size() + 7) & ~std::size_t{7}, 0);
    }
    // The table's length field gets the padded size including any old tag; the directory's size
    // below gets the same value.
    PutLe32(table, 0, static_cast<std::uint32_t>(table.size()));
    bytes.insert(bytes.end(), table.begin(), table.end());
    PutLe32(bytes, FieldOfDirectory(f), static_cast<std::uint32_t>(c));
    PutLe32(bytes, FieldOfDirectory(f) + 4, static_cast<std::uint32_t>(table.size()));
    const std::size_t checksum = FieldOfChecksum(f);
    // The checksum is taken only now, with the field's offset passed, once every other byte of the
    // file is final.
    PutLe32(bytes, checksum,
            f.storedChecksum == 1 ? ComputePeChecksum(bytes.data(), bytes.size(), checksum) : f.storedChecksum);
    return bytes;
}

// What stamping must give, written out in full and independently of the plan: the file up to the tag's place, the
// tag, zeros to a multiple of 8, the two sizes, and the checksum computed over every byte (0 stays 0).
Bytes Rewrite(const SignedFile& f, const Bytes& input, const std::string& text) {
    // The tag goes right after the signature's 12 + L bytes rounded up to 8, so the copy below
    // drops any old tag; L = 301 and C = 0x401 put it at 0x401 + 320.
    const std::size_t tag = f.tableOffset + ((12 + f.derLength + 7) & ~std::size_t{7});
    Bytes out(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(tag));
    PutText(out, out.size(), "Zact");
    PutBe16(out, out.size(), static_cast<std::uint32_t>(text.size()));
    // An empty text gets a second zero word, so its tag is "Zact" and two zero words, 8 bytes; a
    // one-character text takes 4 + 2 + 1 = 7 bytes, padded to 8.
    if (text.empty()) {
        PutBe16(out, out.size(), 0);
    }
    PutText(out, out.size(), text);
    // Padding counts from C, not from the file's start, so with C = 0x403 the file's size stays
    // odd.
    while ((out.size() - f.tableOffset) % 8 != 0) {
        out.push_back(0);
    }
    // Both places that hold the table's size get the new size: the table's first four bytes and
    // the directory's size field.
    const auto tableSize = static_cast<std::uint32_t>(out.size() - f.tableOffset);
    PutLe32(out, f.tableOffset, tableSize);
    PutLe32(out, FieldOfDirectory(f) + 4, tableSize);
    const std::size_t checksum = FieldOfChecksum(f);
    // The sum is taken over `out` after both sizes are written, since they lie among the summed
    // bytes.
    if (Le32(input, checksum) != 0) {
        PutLe32(out, checksum, ComputePeChecksum(out.data(), out.size(), checksum));
    }
    return out;
}

// A heap block of exactly these bytes.
std::unique_ptr<std::uint8_t[]> Exactly(const std::uint8_t* data, std::size_t size) {
    // A size of 0 still gets a one-byte block, into which nothing is copied.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size == 0 ? 1 : size]);
    if (size != 0) {
        std::memcpy(block.get(), data, size);
    }
    return block;
}

// Finds the table and plans; on success executes the plan over `input` into `output`.
ZelvorStampStatus Stamp(const Bytes& input, const std::string& text, Bytes& output, ZelvorStampPlan& plan) {
    // The head is the first ZELVOR_STAMP_HEAD_SIZE bytes, or the whole file when it is shorter;
    // the file's full size is passed separately.
    const std::size_t headSize = std::min<std::size_t>(input.size(), ZELVOR_STAMP_HEAD_SIZE);
    const auto head = Exactly(input.data(), headSize);
    ZelvorCertificateTable table;
    ZelvorStampStatus status = zelvor_stamp_find_table(head.get(), headSize, input.size(), &table);
    if (status != ZELVOR_STAMP_OK) {
        return status;
    }
    // The plan gets only the table's bytes, found through the offset and size that find_table
    // reported, in a block of exactly that size.
    const auto tableBytes = Exactly(input.data() + table.offset, static_cast<std::size_t>(table.size));
    // The tail's size comes from the macro for this text's length; RefusesArgumentsItCannotUse
    // shows that one byte less is refused.
    const std::size_t capacity = ZELVOR_STAMP_TAIL_CAPACITY(text.size());
    const auto tail = std::make_unique<std::uint8_t[]>(capacity);
    status = zelvor_stamp_plan(&table, tableBytes.get(), text.data(), text.size(), tail.get(), capacity, &plan);
    if (status != ZELVOR_STAMP_OK) {
        return status;
    }
    // `output` is cleared only once planning succeeds; a refused call leaves it as it was.
    output.clear();
    EXPECT_LE(plan.pieceCount, std::size_t{ZELVOR_STAMP_MAX_PIECES});
    // Each piece either carries its own bytes, which are appended as they are, or names a range of
    // the input by sourceOffset and length.
    for (std::size_t i = 0; i < plan.pieceCount; ++i) {
        const ZelvorStampPiece& piece = plan.pieces[i];
        EXPECT_NE(piece.length, 0u) << "piece " << i;
        if (piece.bytes != nullptr) {
            output.insert(output.end(), piece.bytes, piece.bytes + piece.length);
        } else {
            // A copied range must start where the output has got to, so copying never moves input
            // bytes, and it must end by the table's end, which here is the file's end.
            EXPECT_EQ(piece.sourceOffset, output.size()) << "an unchanged range stays at its place";
            EXPECT_LE(piece.sourceOffset + piece.length, table.offset + table.size);
            output.insert(output.end(), input.begin() + static_cast<std::ptrdiff_t>(piece.sourceOffset),
                          input.begin() + static_cast<std::ptrdiff_t>(piece.sourceOffset + piece.length));
        }
    }
    return status;
}

// Covers 2 × 2 × 3 × 3 × 4 × 4 = 576 cases: even and odd P and C, a signature that needs no
// padding (300) and two that need some, no old tag, an empty one, a short one in the alternate
// form and a long one, and texts from empty to 65535 bytes, the most a two-byte length holds.
TEST(StampPlan, RebuildsWhatAFullRewriteGivesWithTheChecksumOfAFullRecomputation) {
    const std::optional<std::string> oldTags[] = {std::nullopt, std::string(), std::string("ol"),
                                                  std::string("an older, longer text")};
    const std::string texts[] = {"", "x", "brand=ZLVR&lang=en", std::string(65535, 't')};
    for (const bool pe32Plus : {false, true}) {
        for (const std::size_t peOffset : {std::size_t{0x80}, std::size_t{0x81}}) {
            for (const std::size_t tableOffset : {std::size_t{0x400}, std::size_t{0x401}, std::size_t{0x403}}) {
                for (const std::size_t derLength : {std::size_t{300}, std::size_t{301}, std::size_t{1001}}) {
                    for (std::size_t t = 0; t < std::size(oldTags); ++t) {
                        for (const std::string& text : texts) {
                            SignedFile f;
                            f.pe32Plus = pe32Plus;
                            f.peOffset = peOffset;
                            f.tableOffset = tableOffset;
                            f.derLength = derLength;
                            f.oldTag = oldTags[t];
                            // Only the short old tag, index 2, is written in the alternate form.
                            f.oldTagAlternate = t == 2;
                            SCOPED_TRACE((pe32Plus ? "PE32+ P=" : "PE32 P=") + std::to_string(peOffset) +
                                         " C=" + std::to_string(tableOffset) + " L=" + std::to_string(derLength) +
                                         " old tag " + std::to_string(t) + " text of " + std::to_string(text.size()));
                            const Bytes input = Build(f);
                            Bytes output;
                            ZelvorStampPlan plan;
                            // ASSERT stops the whole test at the first failing case, which its
                            // SCOPED_TRACE names.
                            ASSERT_EQ(Stamp(input, text, output, plan), ZELVOR_STAMP_OK);
                            const Bytes expected = Rewrite(f, input, text);
                            ASSERT_EQ(output.size(), expected.size());
                            EXPECT_TRUE(output == expected);
                            // The plan's fields must match the rewrite as well: its size, the
                            // value in its CheckSum field, the table's size from C to the end, and
                            // the tag's place after the padded signature.
                            EXPECT_EQ(plan.outputSize, expected.size());
                            EXPECT_EQ(plan.checksum, Le32(expected, FieldOfChecksum(f)));
                            EXPECT_EQ(plan.tableSize, expected.size() - tableOffset);
                            EXPECT_EQ(plan.tagOffset, tableOffset + ((12 + derLength + 7) & ~std::size_t{7}));
                        }
                    }
                }
            }
        }
    }
}

// The one's-complement sum has two forms of zero; a file's sum is never 0 (its "MZ" counts), so a multiple of
// 0xFFFF folds to 0xFFFF. Steered through a word the plan copies unchanged.
TEST(StampPlan, KeepsTheFoldOfAMultipleOf0xFFFF) {
    for (const bool pe32Plus : {false, true}) {
        for (const bool steerOutput : {false, true}) {
            SCOPED_TRACE(std::string(pe32Plus ? "PE32+" : "PE32") + (steerOutput ? ", output" : ", input"));
            SignedFile f;
            f.pe32Plus = pe32Plus;
            f.oldTag = "old";
            // A first build with 0 here gives a sum without that word, and the steering word is
            // then added to that sum.
            f.wordAt40 = 0;
            const std::string text = "brand=ZLVR";
            const Bytes unsteered = Build(f);
            // Steering the output works through the input: the word at 0x40 is copied unchanged,
            // so it adds the same amount to the input's sum and the output's.
            const Bytes target = steerOutput ? Rewrite(f, unsteered, text) : unsteered;
            // The stored checksum is the folded 16-bit sum plus the file's size, so subtracting
            // the size leaves the fold.
            const std::uint32_t fold = Le32(target, FieldOfChecksum(f)) - static_cast<std::uint32_t>(target.size());
            // This word brings the sum to a multiple of 0xFFFF: a fold of 0x1234 takes 0xEDCB, and
            // 0x1234 + 0xEDCB = 0xFFFF; a fold that is already 0xFFFF takes 0.
            f.wordAt40 = static_cast<std::uint16_t>((0xFFFF - fold) % 0xFFFF);
            const Bytes input = Build(f);
            const Bytes expected = Rewrite(f, input, text);
            const Bytes& steered = steerOutput ? expected : input;
            // The steered file's CheckSum minus its size must be 0xFFFF, not 0, which shows the
            // sum did reach a multiple of 0xFFFF.
            ASSERT_EQ(Le32(steered, FieldOfChecksum(f)) - steered.size(), 0xFFFFu) << "the steering worked";
            Bytes output;
            ZelvorStampPlan plan;
            ASSERT_EQ(Stamp(input, text, output, plan), ZELVOR_STAMP_OK);
            EXPECT_TRUE(output == expected);
            EXPECT_EQ(plan.checksum, Le32(expected, FieldOfChecksum(f)));
        }
    }
}

TEST(StampPlan, KeepsAMissingChecksumAndRefusesOneNoFileCanHave) {
    SignedFile none;
    // A stored 0 means no checksum: the plan must report 0, and the output must match the rewrite,
    // which leaves 0 as it is.
    none.storedChecksum = 0;
    const Bytes input = Build(none);
    Bytes output;
    ZelvorStampPlan plan;
    ASSERT_EQ(Stamp(input, "t", output, plan), ZELVOR_STAMP_OK);
    EXPECT_EQ(plan.checksum, 0u);
    EXPECT_TRUE(output == Rewrite(none, input, "t"));

    // A valid checksum is the file's size plus a fold from 1 to 0xFFFF; the default file is 1336
    // bytes, so 0x11000 leaves 69632 - 1336 = 68296, above 0xFFFF, which the ASSERT checks, and
    // the other two values leave far more.
    for (const std::uint32_t stored : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x10000u + 0x1000u}) {
        SCOPED_TRACE(stored);
        SignedFile wrong;
        wrong.storedChecksum = stored; // the file's size plus 0 or above 0xFFFF: no sum folds to that
        const Bytes spoiled = Build(wrong);
        if (stored == 0x10000u + 0x1000u) {
            ASSERT_GT(stored - spoiled.size(), 0xFFFFu);
        }
        EXPECT_EQ(Stamp(spoiled, "t", output, plan), ZELVOR_STAMP_BAD_CHECKSUM);
    }
    SignedFile zeroSum;
    // The size comes from a default build, and the stored value does not change the layout, so the
    // second build has the same size.
    const std::size_t size = Build(zeroSum).size();
    zeroSum.storedChecksum = static_cast<std::uint32_t>(size); // a sum of 0: only an all-zero file has it
    EXPECT_EQ(Stamp(Build(zeroSum), "t", output, plan), ZELVOR_STAMP_BAD_CHECKSUM);
}

// Each refusal names its case for SCOPED_TRACE, spoils a fresh default file (PE32, P = 0x80, C =
// 0x400), and gives the status the plan must return.
struct TableRefusal {
    const char* name;
    std::function<void(Bytes&, const SignedFile&)> spoil;
    ZelvorStampStatus expected;
};

TEST(StampPlan, RefusesATableStampingCannotServe) {
    // The section header's place in the default file: P, 24 bytes of signature and file header,
    // then the 224-byte PE32 optional header, 0x178 in all.
    const std::size_t section = 0x80 + 24 + 224;
    // Besides the section and header cases, a byte appended after the table, a table offset of 0,
    // and a NumberOfSections of 0xFFFF, whose 65535 headers of 40 bytes run far past the 1336-byte
    // file, must each be refused.
    const TableRefusal cases[] = {
        {"a section's data reaching one byte into the table",
         [section](Bytes& b, const SignedFile& f) { PutLe32(b, section + 16, f.tableOffset - 0x200 + 1); },
         ZELVOR_STAMP_TABLE_IN_SECTION},
        {"a section's data inside the table",
         [section](Bytes& b, const SignedFile& f) {
             // Eight bytes of section data at C + 8, wholly inside the table.
             PutLe32(b, section + 20, f.tableOffset + 8);
             PutLe32(b, section + 16, 8);
         },
         ZELVOR_STAMP_TABLE_IN_SECTION},
        {"a section's data from the headers over the table and past the file's end",
         [section](Bytes& b, const SignedFile&) {
             // Offset 0x10 plus size 0xFFFFFFF0 is exactly 2^32, which is 0 in 32 bits; the
             // expected refusal shows that the section is still taken to cover the table.
             PutLe32(b, section + 20, 0x10);
             PutLe32(b, section + 16, 0xFFFFFFF0u);
         },
         ZELVOR_STAMP_TABLE_IN_SECTION},
        {"a section's data past the file's end, where the stamped table would grow",
         [section](Bytes& b, const SignedFile&) {
             // This data lies wholly past the file's end, starting 8 bytes beyond it, and is
             // refused all the same, so a section need not overlap the table as it stands.
             PutLe32(b, section + 20, static_cast<std::uint32_t>(b.size() + 8));
             PutLe32(b, section + 16, 0x200);
         },
         ZELVOR_STAMP_TABLE_IN_SECTION},
        {"SizeOfHeaders past the table's start",
         [](Bytes& b, const SignedFile& f) {
             // SizeOfHeaders at optional header + 60, set to C + 1, puts the table's first byte
             // inside the headers.
             PutLe32(b, 0x80 + 24 + 60, static_cast<std::uint32_t>(f.tableOffset + 1));
         },
         ZELVOR_STAMP_TABLE_IN_HEADERS},
        {"a table of a size that is no multiple of 8",
         [](Bytes& b, const SignedFile& f) {
             // Dropping 3 bytes and setting the directory's size (P + 24 + 128 + 4 in this layout)
             // to match leaves a 309-byte table that still ends the file but is no multiple of 8;
             // its own length field still reads 312.
             b.resize(b.size() - 3);
             PutLe32(b, 0x80 + 152 + 4, static_cast<std::uint32_t>(b.size() - f.tableOffset));
         },
         ZELVOR_STAMP_TABLE_NOT_ALIGNED},
        {"a table that does not end the file", [](Bytes& b, const SignedFile&) { b.push_back(0); },
         ZELVOR_STAMP_TABLE_NOT_AT_END},
        {"no certificate table", [](Bytes& b, const SignedFile&) { PutLe32(b, 0x80 + 152, 0); },
         ZELVOR_STAMP_NOT_SIGNED},
        {"a section table past the head", [](Bytes& b, const SignedFile&) { PutLe16(b, 0x80 + 6, 0xFFFF); },
         ZELVOR_STAMP_NOT_PE},
    };
    // Each case starts from a fresh default build, so only its own spoiled bytes differ.
    for (const TableRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        SignedFile f;
        Bytes input = Build(f);
        c.spoil(input, f);
        Bytes output;
        ZelvorStampPlan plan;
        EXPECT_EQ(Stamp(input, "t", output, plan), c.expected);
    }
}

TEST(StampPlan, RefusesTablesAndFilesBeyondItsLimitsFromTheHeadAlone) {
    // A head that claims a table far into a file that is never read: the head is all the plan gets.
    SignedFile f;
    // With no section, no section data can cover the far table, so only the size limits decide.
    f.withSection = false;
    const Bytes file = Build(f);
    // The head is the first 0x400 bytes, everything before the table, and it is all that
    // find_table reads; the claimed file size stands for the rest.
    const Bytes head(file.begin(), file.begin() + 0x400);
    // The certificate entry of the default PE32 layout: P + 24 + 128.
    const std::size_t directory = 0x80 + 152;
    struct Case {
        const char* name;
        std::uint32_t offset;
        std::uint32_t size;
        ZelvorStampStatus expected;
    };
    const Case cases[] = {
        {"a table of 16 MiB + 8", 0x400, ZELVOR_STAMP_TABLE_LIMIT + 8, ZELVOR_STAMP_TABLE_TOO_LARGE},
        {"a table of 16 MiB", 0x400, ZELVOR_STAMP_TABLE_LIMIT, ZELVOR_STAMP_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes claimed = head;
        PutLe32(claimed, directory, c.offset);
        PutLe32(claimed, directory + 4, c.size);
        ZelvorCertificateTable table;
        // The file size is offset plus size, summed in 64 bits, so the claimed table ends the
        // claimed file.
        EXPECT_EQ(zelvor_stamp_find_table(claimed.data(), claimed.size(), std::uint64_t{c.offset} + c.size, &table),
                  c.expected);
    }

    // A table that ends a file of 2 GiB - 16 bytes: a tag that grows it past 2 GiB - 1 is refused.
    Bytes claimed = head;
    // 0x7FFFFFF0 is 2^31 - 16; the default file's 312-byte table ends it, starting at 0x7FFFFFF0 -
    // 312.
    const std::uint64_t fileSize = 0x7FFFFFF0u;
    const std::uint32_t tableSize = 312;
    PutLe32(claimed, directory, static_cast<std::uint32_t>(fileSize - tableSize));
    PutLe32(claimed, directory + 4, tableSize);
    // The head's real CheckSum was made for a 1336-byte file, and minus this size it gives no
    // valid fold, so it is set to 0, which stamping keeps as 0.
    PutLe32(claimed, 0x80 + kPeChecksumField, 0);
    ZelvorCertificateTable table;
    ASSERT_EQ(zelvor_stamp_find_table(claimed.data(), claimed.size(), fileSize, &table), ZELVOR_STAMP_OK);
    // The default file's real table bytes are passed as if they lay at the far offset.
    const Bytes tableBytes(file.begin() + 0x400, file.end());
    ASSERT_EQ(tableBytes.size(), tableSize);
    std::uint8_t tail[ZELVOR_STAMP_TAIL_CAPACITY(16)];
    ZelvorStampPlan plan;
    // A 16-byte text makes a tag of 4 + 2 + 16 = 22 bytes, padded to 24, so the output would be
    // 0x7FFFFFF0 + 24 = 0x80000008 bytes, past 2^31 - 1.
    EXPECT_EQ(zelvor_stamp_plan(&table, tableBytes.data(), "a text of 16 b..", 16, tail, sizeof tail, &plan),
              ZELVOR_STAMP_OUTPUT_TOO_LARGE);
    EXPECT_EQ(zelvor_stamp_plan(&table, tableBytes.data(), "", 0, tail, sizeof tail, &plan), ZELVOR_STAMP_OK)
        << "an empty tag fits in the 15 bytes left";
    // The empty tag's 8 bytes give 0x7FFFFFF8.
    EXPECT_EQ(plan.outputSize, fileSize + 8);
}

TEST(StampPlan, RefusesArgumentsItCannotUse) {
    const Bytes file = Build(SignedFile{});
    ZelvorCertificateTable table;
    EXPECT_EQ(zelvor_stamp_find_table(nullptr, 0, file.size(), &table), ZELVOR_STAMP_BAD_ARGUMENT);
    EXPECT_EQ(zelvor_stamp_find_table(file.data(), file.size(), file.size(), nullptr), ZELVOR_STAMP_BAD_ARGUMENT);
    // A claimed file one byte shorter than the head is refused as an argument error, not as a
    // malformed file.
    EXPECT_EQ(zelvor_stamp_find_table(file.data(), file.size(), file.size() - 1, &table), ZELVOR_STAMP_BAD_ARGUMENT)
        << "a head larger than the file";
    // 0x100 bytes end before the PE32 optional header does, at 0x178, so the head holds too little
    // to parse.
    EXPECT_EQ(zelvor_stamp_find_table(file.data(), 0x100, file.size(), &table), ZELVOR_STAMP_NOT_PE)
        << "a head that ends inside the headers";
    ASSERT_EQ(zelvor_stamp_find_table(file.data(), file.size(), file.size(), &table), ZELVOR_STAMP_OK);

    // Here the table's bytes are read in place from the whole file, not from a block of their
    // exact size.
    const std::uint8_t* tableBytes = file.data() + table.offset;
    std::uint8_t tail[ZELVOR_STAMP_TAIL_CAPACITY(4)];
    ZelvorStampPlan plan;
    // One byte less than ZELVOR_STAMP_TAIL_CAPACITY(4) is already refused.
    EXPECT_EQ(zelvor_stamp_plan(&table, tableBytes, "text", 4, tail, sizeof tail - 1, &plan), ZELVOR_STAMP_BAD_ARGUMENT)
        << "a tail one byte short";
    EXPECT_EQ(zelvor_stamp_plan(&table, tableBytes, nullptr, 4, tail, sizeof tail, &plan), ZELVOR_STAMP_BAD_ARGUMENT);
    EXPECT_EQ(zelvor_stamp_plan(&table, tableBytes, "text", 4, tail, sizeof tail, nullptr), ZELVOR_STAMP_BAD_ARGUMENT);
    // The tail is big enough for the over-long text, so the refusal comes from the text's length
    // alone.
    std::uint8_t bigTail[ZELVOR_STAMP_TAIL_CAPACITY(ZELVOR_STAMP_TEXT_LIMIT + 1)];
    const std::string longText(ZELVOR_STAMP_TEXT_LIMIT + 1, 'x');
    EXPECT_EQ(zelvor_stamp_plan(&table, tableBytes, longText.data(), longText.size(), bigTail, sizeof bigTail, &plan),
              ZELVOR_STAMP_TEXT_TOO_LONG);

    // A table filled in by hand that does not describe a table ending the file behind its header fields.
    const std::function<void(ZelvorCertificateTable&)> spoilers[] = {
        [](ZelvorCertificateTable& t) { t.fileSize += 8; },
        [](ZelvorCertificateTable& t) { t.size -= 4; },
        [](ZelvorCertificateTable& t) { t.directorySizeField = t.offset - 2; },
        [](ZelvorCertificateTable& t) { t.checksumField = t.directorySizeField; },
    };
    // Each spoiler edits a copy: a file 8 bytes longer than the table's end, a table 4 bytes short
    // of it, a 4-byte size field starting 2 bytes before the table and so running into it, and a
    // CheckSum field on the same place as the size field.
    for (const auto& spoil : spoilers) {
        ZelvorCertificateTable spoiled = table;
        spoil(spoiled);
        EXPECT_EQ(zelvor_stamp_plan(&spoiled, tableBytes, "text", 4, tail, sizeof tail, &plan),
                  ZELVOR_STAMP_BAD_ARGUMENT);
    }
    // The unspoiled table still plans, so each refusal above comes from its spoiling.
    EXPECT_EQ(zelvor_stamp_plan(&table, tableBytes, "text", 4, tail, sizeof tail, &plan), ZELVOR_STAMP_OK);
}

} // namespace
