// The stamping library's code pages: known units of each, run ends of its tables, and what it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stamping/Stamping.h"
#include "tests/support/RowName.h"

namespace {

// One unit of one code page, as Windows converts it: `length` 0 when not held.
struct UnitRow {
    // Printed by operator<< below, so a failing row is reported by its description instead of its
    // raw fields.
    const char* name;
    unsigned codePage;
    // A UTF-16 code unit. Units from 0xD800 to 0xDFFF are never asked for one by one, since the
    // encoder takes single 16-bit units.
    std::uint16_t unit;
    // Number of bytes the encoder must return: 0 when the code page does not hold the unit, 1 for
    // a single byte, 2 for a lead and trail byte.
    std::size_t length;
    // Only the first `length` bytes matter. Rows with length 0 leave both zero and they are never
    // compared.
    std::uint8_t bytes[2];
};

// GoogleTest prints a parameter through operator<< when an assertion fails, so each row is named
// in its failure message.
std::ostream& operator<<(std::ostream& out, const UnitRow& row) { return out << row.name; }

class CodePageUnit : public testing::TestWithParam<UnitRow> {};

// Each row encodes one unit into a two-byte buffer and compares only as many bytes as the library
// reports. A row with length 0 therefore checks nothing but the refusal.
TEST_P(CodePageUnit, EncodesAsWindowsDoes) {
    const UnitRow& row = GetParam();
    // Both bytes start as 0xEE, so a byte the encoder claims but never writes shows up as 0xEE
    // instead of passing by chance.
    std::uint8_t bytes[2] = {0xEE, 0xEE};
    const std::size_t length = zelvor_code_page_encode(row.codePage, row.unit, bytes);
    // ASSERT rather than EXPECT: with a wrong length the loop below would compare bytes the row
    // does not define, or read past row.bytes when the length is above 2.
    ASSERT_EQ(length, row.length);
    // i stays below the returned length, which the assertion above has pinned to row.length (0, 1
    // or 2). The loop therefore never reads past either two-byte array.
    for (std::size_t i = 0; i < length; ++i) {
        EXPECT_EQ(bytes[i], row.bytes[i]) << "byte " << i;
    }
}

// Facts of the platform's conversion (Wine's, as the tables were generated): neighbours across a run's end, single
// bytes in double-byte code pages, and the units a code page is easily thought to hold but does not.
const UnitRow kUnitRows[] = {
    {"1252 e acute", 1252, 0x00E9, 1, {0xE9}},
    {"1252 euro sign at 0x80", 1252, 0x20AC, 1, {0x80}},
    {"1252 U+0080 is not held: 0x80 is the euro sign", 1252, 0x0080, 0, {}},
    {"1252 U+0081 as the undefined byte 0x81", 1252, 0x0081, 1, {0x81}},
    {"1252 y diaeresis, the last byte", 1252, 0x00FF, 1, {0xFF}},
    {"1252 A macron is not held", 1252, 0x0100, 0, {}},
    {"1252 OE ligature", 1252, 0x0152, 1, {0x8C}},
    {"1252 trade mark sign, its last held unit", 1252, 0x2122, 1, {0x99}},
    {"1252 U+FFFF, past its last entry", 1252, 0xFFFF, 0, {}},
    {"932 hiragana a", 932, 0x3042, 2, {0x82, 0xA0}},
    {"932 soft hyphen is not held", 932, 0x00AD, 0, {}},
    {"932 e acute is not held", 932, 0x00E9, 0, {}},
    {"932 yen sign is not held: 0x5C reads back as a backslash", 932, 0x00A5, 0, {}},
    {"932 U+0080 as the single byte 0x80", 932, 0x0080, 1, {0x80}},
    {"932 first half-width katakana, one byte", 932, 0xFF61, 1, {0xA1}},
    {"932 last half-width katakana, one byte", 932, 0xFF9F, 1, {0xDF}},
    {"932 circled digit one", 932, 0x2460, 2, {0x87, 0x40}},
    {"932 an IBM extension kanji as its FA row bytes", 932, 0x7E8A, 2, {0xFA, 0x5C}},
    {"932 approximately equal as the JIS row, not the NEC row", 932, 0x2252, 2, {0x81, 0xE0}},
    {"932 fullwidth yen sign, its last held unit", 932, 0xFFE5, 2, {0x81, 0x8F}},
    {"932 U+FFFF is not held", 932, 0xFFFF, 0, {}},
    {"936 euro sign as the single byte 0x80", 936, 0x20AC, 1, {0x80}},
    {"936 U+0080 is not held", 936, 0x0080, 0, {}},
    {"936 e acute", 936, 0x00E9, 2, {0xA8, 0xA6}},
    {"936 CJK one", 936, 0x4E00, 2, {0xD2, 0xBB}},
    {"936 private use in the user-defined area", 936, 0xE000, 2, {0xAA, 0xA1}},
    {"949 first hangul syllable", 949, 0xAC00, 2, {0xB0, 0xA1}},
    {"949 second hangul syllable", 949, 0xAC01, 2, {0xB0, 0xA2}},
    {"949 a hangul syllable of the extension", 949, 0xAC02, 2, {0x81, 0x41}},
    {"949 the next one, in the same run", 949, 0xAC03, 2, {0x81, 0x42}},
    {"949 last hangul syllable", 949, 0xD7A3, 2, {0xC6, 0x52}},
    {"950 CJK one", 950, 0x4E00, 2, {0xA4, 0x40}},
    {"950 euro sign, two bytes", 950, 0x20AC, 2, {0xA3, 0xE1}},
    {"950 double horizontal box drawing as F9 F9", 950, 0x2550, 2, {0xF9, 0xF9}},
    {"1258 A tilde is not held: no precomposed tilde", 1258, 0x00C3, 0, {}},
    {"1258 A breve at 0xC3", 1258, 0x0102, 1, {0xC3}},
    {"1258 A grave", 1258, 0x00C0, 1, {0xC0}},
    {"1258 combining tilde", 1258, 0x0303, 1, {0xDE}},
    {"1258 A dot below is not held", 1258, 0x1EA0, 0, {}},
    {"1258 dong sign", 1258, 0x20AB, 1, {0xFE}},
    {"1255 alef", 1255, 0x05D0, 1, {0xE0}},
    {"1255 tav", 1255, 0x05EA, 1, {0xFA}},
    {"1255 the unit after tav is not held", 1255, 0x05EB, 0, {}},
    {"1255 new sheqel sign at 0xA4", 1255, 0x20AA, 1, {0xA4}},
    {"1255 currency sign is not held", 1255, 0x00A4, 0, {}},
    {"1255 holam haser for vav", 1255, 0x05BA, 1, {0xCA}},
    {"1255 multiplication sign", 1255, 0x00D7, 1, {0xAA}},
    {"1255 right-to-left mark", 1255, 0x200F, 1, {0xFE}},
    {"1255 the undefined byte 0xFF as private use", 1255, 0xF896, 1, {0xFF}},
    {"874 ko kai", 874, 0x0E01, 1, {0xA1}},
    {"874 phinthu, the end of a run", 874, 0x0E3A, 1, {0xDA}},
    {"874 the unit after phinthu is not held", 874, 0x0E3B, 0, {}},
    {"874 baht sign", 874, 0x0E3F, 1, {0xDF}},
    {"1250 r caron", 1250, 0x0159, 1, {0xF8}},
    {"1251 cyrillic A", 1251, 0x0410, 1, {0xC0}},
    {"1251 cyrillic IO", 1251, 0x0401, 1, {0xA8}},
    {"1253 greek alpha with tonos", 1253, 0x0386, 1, {0xA2}},
    {"1253 the unassigned U+03A2 is not held", 1253, 0x03A2, 0, {}},
    {"1254 G breve", 1254, 0x011E, 1, {0xD0}},
    {"1256 gaf", 1256, 0x06AF, 1, {0x90}},
    {"1257 z caron", 1257, 0x017E, 1, {0xFE}},
    {"below U+0080: ASCII is the rule's", 1252, 0x0041, 0, {}},
    {"below U+0080: U+007F", 932, 0x007F, 0, {}},
    {"below U+0080: U+0000", 936, 0x0000, 0, {}},
    {"unknown code page 0", 0, 0x00E9, 0, {}},
    {"unknown code page 437", 437, 0x00E9, 0, {}},
    {"unknown code page 1249", 1249, 0x00E9, 0, {}},
    {"unknown code page 1259", 1259, 0x00E9, 0, {}},
    {"unknown code page 65001", 65001, 0x00E9, 0, {}},
};

// Runs the encoding test once for each row of kUnitRows, naming each instance with RowName.
INSTANTIATE_TEST_SUITE_P(Facts, CodePageUnit, testing::ValuesIn(kUnitRows), RowName());

// The exported list must be exactly these fourteen pages in ascending order, and each must be
// reported as known.
TEST(CodePages, AreTheFourteenAnsiCodePagesAscendingAndKnown) {
    const std::vector<unsigned> expected = {874,  932,  936,  949,  950,  1250, 1251,
                                            1252, 1253, 1254, 1255, 1256, 1257, 1258};
    // Builds a vector from the raw array and ZELVOR_CODE_PAGE_COUNT, so a count that disagrees
    // with the list's contents shows up as a length mismatch.
    EXPECT_EQ(std::vector<unsigned>(zelvor_code_pages, zelvor_code_pages + ZELVOR_CODE_PAGE_COUNT), expected);
    for (const unsigned codePage : zelvor_code_pages) {
        EXPECT_EQ(zelvor_code_page_known(codePage), 1) << codePage;
    }
    // The unknown pages include the immediate neighbours of known ones (873 and 875 around 874,
    // 1249 and 1259 around the 125x run) and the largest unsigned value, so a range check cannot
    // pass for a list lookup.
    for (const unsigned codePage : {0u, 1u, 437u, 873u, 875u, 1200u, 1249u, 1259u, 20127u, 65001u, 0xFFFFFFFFu}) {
        EXPECT_EQ(zelvor_code_page_known(codePage), 0) << codePage;
    }
}

// Every held unit's bytes are the code page's own (a single byte from 0x80, or a lead byte from 0x81 and a trail
// byte), and no two units share them: MultiByteToWideChar could give only one of them back. The single-byte code
// pages read every byte from 0x80 as a unit of its own (an undefined one as its C1 control or as private use), so
// they hold 128.
TEST(CodePages, GiveEachHeldUnitBytesOfItsOwn) {
    // Each known code page is encoded over every unit from 0x80 to 0xFFFF, and every byte sequence
    // it produces is collected.
    for (const unsigned codePage : zelvor_code_pages) {
        // owner maps a byte value to the unit that produced it. A single byte is at most 0xFF and
        // a double byte is at least 0x8100, because its lead is at least 0x81, so the two kinds
        // never share an index. 0 marks a free slot, which is safe because no unit below 0x80 is
        // tried.
        std::vector<std::uint32_t> owner(0x10000, 0);
        unsigned held = 0;
        unsigned doubleBytes = 0;
        // The counter is 32-bit: a 16-bit counter would wrap from 0xFFFF to 0 and never leave the
        // loop.
        for (std::uint32_t unit = 0x80; unit <= 0xFFFF; ++unit) {
            std::uint8_t bytes[2] = {};
            const std::size_t length = zelvor_code_page_encode(codePage, static_cast<std::uint16_t>(unit), bytes);
            if (length == 0) {
                continue;
            }
            ++held;
            doubleBytes += length == 2 ? 1 : 0;
            // Checked before `value` is formed, so bytes[1] is used only for a length the buffer
            // really has.
            ASSERT_LE(length, 2u) << codePage << " U+" << std::hex << unit;
            ASSERT_GE(bytes[0], length == 1 ? 0x80 : 0x81) << codePage << " U+" << std::hex << unit;
            // A double byte becomes lead * 256 + trail. For example, hiragana a in 932 gives 0x82
            // and 0xA0, so the value is 0x82A0.
            const std::uint32_t value = length == 1 ? bytes[0] : (bytes[0] << 8 | bytes[1]);
            // A second unit landing on bytes already owned fails here. The message names both
            // units and the shared value.
            ASSERT_EQ(owner[value], 0u) << codePage << ": U+" << std::hex << unit << " and U+" << owner[value]
                                        << " share bytes " << value;
            owner[value] = unit;
        }
        // The four double-byte pages must produce at least one two-byte sequence. The single-byte
        // pages must hold exactly 128 units, one for each byte from 0x80 to 0xFF, and none of two
        // bytes.
        const bool doubleByte = codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
        if (doubleByte) {
            EXPECT_GT(doubleBytes, 0u) << codePage;
        } else {
            EXPECT_EQ(held, 128u) << codePage;
            EXPECT_EQ(doubleBytes, 0u) << codePage;
        }
    }
}

} // namespace
