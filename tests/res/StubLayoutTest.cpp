// The table of expected texts, and strings.rc compiled by the resource compiler, checked against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "tools/inspect/QuoteText.h"
#include "tools/inspect/ResourceDecoders.h"
#include "tools/inspect/StubLayout.h"
#include "pe/PeImage.h"

namespace {

// Matches may overlap, because each search restarts one unit past the last match: Count(u"aaa",
// u"aa") is 2.
std::size_t Count(const std::u16string& text, const std::u16string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A language missing from the table records a non-fatal failure and yields the first table entry.
// The calling test keeps running and reports the bad id instead of dereferencing null.
const StubLanguageTexts& Language(std::uint16_t id) {
    const StubLanguageTexts* texts = FindStubLanguage(id);
    EXPECT_NE(texts, nullptr) << id;
    return texts != nullptr ? *texts : kStubLanguages[0];
}

// The ids must be strictly ascending, because each string block's language entries go into the
// resource tree in table order. Exactly 22 ids are expected.
TEST(StubLayout, HoldsTwentyTwoLanguagesInAscendingOrder) {
    const std::vector<std::uint16_t> expected = {0x0005, 0x0006, 0x0007, 0x0008, 0x0009, 0x000A, 0x000B, 0x000C,
                                                 0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0019, 0x001D,
                                                 0x001E, 0x001F, 0x0404, 0x0416, 0x0804, 0x0809};
    std::vector<std::uint16_t> ids;
    for (const StubLanguageTexts& texts : kStubLanguages) {
        ids.push_back(texts.languageId);
    }
    EXPECT_EQ(ids, expected);
}

// The only '%' of an install-failure text must be the one in 0x%1!x!, so formatting receives
// exactly one hexadecimal insert. The caption and the unsupported-version text carry no insert at
// all.
TEST(StubLayout, EveryErrorTextHoldsOneInsertAfterItsOwnPrefix) {
    for (const StubLanguageTexts& texts : kStubLanguages) {
        EXPECT_EQ(Count(texts.installFailed, u"%"), 1u) << texts.languageName;
        EXPECT_EQ(Count(texts.installFailed, u"0x%1!x!"), 1u) << texts.languageName;
        EXPECT_EQ(Count(texts.caption, u"%"), 0u) << texts.languageName;
        EXPECT_EQ(Count(texts.unsupportedVersion, u"%"), 0u) << texts.languageName;
    }
}

TEST(StubLayout, TenErrorTextsBreakTheLineWithALineFeedAndASpace) {
    // Ids whose install-failure text spans two lines. Each of these has exactly one line feed, and
    // every other language has none.
    const std::set<std::uint16_t> twoLines = {0x05, 0x06, 0x08, 0x09, 0x0B, 0x14, 0x15, 0x1D, 0x1E, 0x1F};
    for (const StubLanguageTexts& texts : kStubLanguages) {
        const std::u16string failed = texts.installFailed;
        EXPECT_EQ(Count(failed, u"\n"), twoLines.count(texts.languageId)) << texts.languageName;
        // Every line feed is followed by exactly one space: the count of "\n" equals the count of
        // "\n ", while "\n  " never occurs. No carriage return appears anywhere.
        EXPECT_EQ(Count(failed, u"\n"), Count(failed, u"\n ")) << texts.languageName;
        EXPECT_EQ(Count(failed, u"\n  "), 0u) << texts.languageName;
        EXPECT_EQ(Count(failed, u"\r"), 0u) << texts.languageName;
        EXPECT_EQ(Count(texts.caption, u"\n") + Count(texts.unsupportedVersion, u"\n"), 0u) << texts.languageName;
    }
}

// No visible text in any language may contain U+2019, U+2018 or U+00B4, leaving the ASCII
// apostrophe as the only one.
TEST(StubLayout, ApostrophesAreAscii) {
    for (const StubLanguageTexts& texts : kStubLanguages) {
        for (const char16_t* text : {texts.caption, texts.installFailed, texts.unsupportedVersion}) {
            EXPECT_EQ(Count(text, u"\u2019") + Count(text, u"\u2018") + Count(text, u"\u00B4"), 0u)
                << texts.languageName;
        }
    }
}

// Finds the longest text of each kind across all languages and pins both its length and the
// language it belongs to: 27 units for a caption, 132 for an install failure, 70 for the
// unsupported-version text.
TEST(StubLayout, LengthsOfTheLongestTextsAndOfTheEnglishBlocks) {
    std::size_t caption = 0, failed = 0, unsupported = 0;
    for (const StubLanguageTexts& texts : kStubLanguages) {
        caption = std::max(caption, std::u16string(texts.caption).size());
        failed = std::max(failed, std::u16string(texts.installFailed).size());
        unsupported = std::max(unsupported, std::u16string(texts.unsupportedVersion).size());
    }
    EXPECT_EQ(caption, std::u16string(Language(0x19).caption).size());
    EXPECT_EQ(caption, 27u);
    EXPECT_EQ(std::u16string(Language(0x08).installFailed).size(), 132u);
    EXPECT_EQ(failed, 132u);
    EXPECT_EQ(std::u16string(Language(0x05).unsupportedVersion).size(), 70u);
    EXPECT_EQ(unsupported, 70u);

    const StubLanguageTexts& english = Language(0x09);
    // English block sizes in bytes: 266 - 32 = 234 bytes of units, so caption and install-failure
    // text together hold 117 units. Likewise 144 - 32 = 112 bytes, so the unsupported-version text
    // holds 56.
    EXPECT_EQ(32 + 2 * (std::u16string(english.caption).size() + std::u16string(english.installFailed).size()), 266u);
    EXPECT_EQ(32 + 2 * std::u16string(english.unsupportedVersion).size(), 144u);
}

// Pins spacing and punctuation that the languages differ on. Examples are the three spaces after
// '=' for 0x06, full-width brackets for 0x0804 and ASCII ones for 0x0404, and the whole text of
// 0x0809.
TEST(StubLayout, PunctuationThatTheTranslationsKeep) {
    EXPECT_EQ(Count(Language(0x06).installFailed, u"(fejlkode =   0x"), 1u);
    EXPECT_EQ(Count(Language(0x05).installFailed, u"kód chyby: 0x"), 1u);
    EXPECT_EQ(Count(Language(0x10).installFailed, u"continuare. (Codice"), 1u);
    EXPECT_EQ(Count(Language(0x10).installFailed, u"!x!). Puoi"), 1u);
    EXPECT_EQ(Count(Language(0x19).installFailed, u"невозможно(код"), 1u);
    EXPECT_EQ(Count(Language(0x12).installFailed, u"없습니다(오류"), 1u);
    // Neither text of 0x1E contains a full stop.
    EXPECT_EQ(Count(Language(0x1E).installFailed, u".") + Count(Language(0x1E).unsupportedVersion, u"."), 0u);
    EXPECT_EQ(Count(Language(0x0804).installFailed, u"\uFF08错误码 = 0x%1!x!\uFF09"), 1u);
    EXPECT_EQ(Count(Language(0x0404).installFailed, u"(錯誤代碼 = 0x%1!x!)"), 1u);
    EXPECT_EQ(Count(Language(0x0404).installFailed, u"\uFF0C"), 1u);
    EXPECT_EQ(Count(Language(0x11).installFailed, u"(エラー コード = 0x%1!x!)\u3002"), 1u);
    EXPECT_EQ(Count(Language(0x11).installFailed, u"\u3001"), 1u);
    EXPECT_EQ(Count(Language(0x0404).unsupportedVersion, u"\u300CZelvor 軟體集\u300D"), 1u);
    EXPECT_EQ(std::u16string(Language(0x0804).unsupportedVersion).back(), u'选');
    EXPECT_EQ(std::u16string(Language(0x0809).installFailed),
              u"The installation can't continue (error code = 0x%1!x!). You can go back to the website and try again.");
}

// StubText answers only for the three ids the stub uses; other ids of the two blocks, 7328 to 7343
// and 16624 to 16639, give null. FindStubLanguage matches the exact id, so 0x0409 is unknown even
// though 0x09 is present.
TEST(StubLayout, TextsByIdCoverOnlyTheThreeIds) {
    const StubLanguageTexts& english = Language(0x09);
    EXPECT_EQ(StubText(english, IDS_BOX_CAPTION), english.caption);
    EXPECT_EQ(StubText(english, IDS_INSTALL_FAILED), english.installFailed);
    EXPECT_EQ(StubText(english, IDS_UNSUPPORTED_VERSION), english.unsupportedVersion);
    for (std::uint32_t id : {7328u, 7329u, 7332u, 7343u, 16624u, 16634u, 16636u, 16639u}) {
        EXPECT_EQ(StubText(english, id), nullptr) << id;
    }
    EXPECT_EQ(FindStubLanguage(0x0409), nullptr);
    EXPECT_EQ(FindStubLanguage(0x0016), nullptr); // Portuguese only under Brazil
    EXPECT_EQ(FindStubLanguage(0x0004), nullptr); // Chinese only under its two regions
}

#ifdef ZELVOR_STRINGS_RES
// One resource of a compiled .res file.
struct ResEntry {
    // Type, name and language are all 16-bit ordinals, because ReadResFile rejects named entries.
    std::uint16_t type = 0;
    std::uint16_t name = 0;
    std::uint16_t language = 0;
    std::vector<std::uint8_t> data;
};

// Reads the numeric-keyed entries of a .res file: each a header (data size, header size, type, name, version,
// flags, language, version, characteristics) then the data, both on 4-byte boundaries.
bool ReadResFile(const std::vector<std::uint8_t>& bytes, std::vector<ResEntry>& entries, std::string& error) {
    // Walks the file header by header. A truncated header, a named type or name, a header size
    // other than 32, or data running past the end stops the walk and returns false with a reason
    // in error.
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Once both type and name are ordinals, a header is 32 bytes, so this is the only header
        // size the reader accepts.
        if (!InBounds(bytes.size(), at, 32)) {
            error = "header runs past the end";
            return false;
        }
        const std::uint32_t dataSize = ReadLe32(&bytes[at]);
        const std::uint32_t headerSize = ReadLe32(&bytes[at + 4]);
        // 0xFFFF before the type and before the name marks each as a 16-bit ordinal. A named entry
        // would carry a string there and make the header longer than 32 bytes.
        if (ReadLe16(&bytes[at + 8]) != 0xFFFF || ReadLe16(&bytes[at + 12]) != 0xFFFF || headerSize != 32 ||
            !InBounds(bytes.size(), at + headerSize, dataSize)) {
            error = "an entry that is named or runs past the end";
            return false;
        }
        ResEntry entry;
        entry.type = ReadLe16(&bytes[at + 10]);
        entry.name = ReadLe16(&bytes[at + 14]);
        // The language is the 16-bit field at offset 22, after the data version at 16 and the
        // memory flags at 20.
        entry.language = ReadLe16(&bytes[at + 22]);
        entry.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + headerSize),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + headerSize + dataSize));
        if (entry.type != 0) { // the file starts with an empty entry
            entries.push_back(entry);
        }
        // Data is padded to a 4-byte boundary: a 5-byte entry at offset 32 puts the next header at
        // 32 + 32 + 8 = 72.
        at += headerSize + (dataSize + 3) / 4 * 4;
    }
    return true;
}

// Compares the compiled strings.rc with the table block by block. Every entry must be a string
// block of a known language, no language may repeat within a block, each block must decode with no
// trailing bytes, and each position must hold the table's text or be empty.
TEST(StringsRc, CompilesToExactlyTheTextsOfTheTable) {
    std::ifstream in(ZELVOR_STRINGS_RES, std::ios::binary);
    ASSERT_TRUE(in) << ZELVOR_STRINGS_RES;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<ResEntry> entries;
    std::string error;
    ASSERT_TRUE(ReadResFile(bytes, entries, error)) << error;

    std::map<std::uint16_t, std::set<std::uint16_t>> languagesByBlock;
    for (const ResEntry& entry : entries) {
        ASSERT_EQ(entry.type, kResourceTypeString);
        const StubLanguageTexts* texts = FindStubLanguage(entry.language);
        ASSERT_NE(texts, nullptr) << "language " << entry.language;
        // insert returns false for a language already seen under this block name, which flags a
        // duplicate block.
        EXPECT_TRUE(languagesByBlock[entry.name].insert(entry.language).second);
        StringBlock block;
        ASSERT_TRUE(DecodeStringBlock(entry.data.data(), entry.data.size(), block));
        EXPECT_EQ(block.consumed, entry.data.size()) << "bytes after the entries of block " << entry.name;
        for (std::size_t position = 0; position < kStringsPerBlock; ++position) {
            // Block n holds ids starting at (n - 1) * kStringsPerBlock. With 16 per block, block
            // 459 covers 7328 to 7343 and block 1040 covers 16624 to 16639.
            const std::uint32_t id = (entry.name - 1u) * kStringsPerBlock + position;
            const char16_t* expected = StubText(*texts, id);
            EXPECT_EQ(QuoteText(block.entries[position]), QuoteText(expected != nullptr ? expected : u""))
                << texts->languageName << ", string " << id;
        }
    }
    // Exactly two blocks may exist, 459 and 1040, and each must appear once for every language of
    // the table.
    ASSERT_EQ(languagesByBlock.size(), 2u);
    EXPECT_EQ(languagesByBlock[459].size(), kStubLanguageCount);
    EXPECT_EQ(languagesByBlock[1040].size(), kStubLanguageCount);
}
#endif

} // namespace
