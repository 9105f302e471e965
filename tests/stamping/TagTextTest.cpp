// The stampers' check: UTF-8 in, the stub's decoding and rule for a code page, the bytes to stamp out.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "stamping/Stamping.h"
#include "tagrule/TagRule.h"

namespace {

// One tag check: the UTF-8 text, the code page it is judged in (0 for none), and either the
// stamped bytes expected on acceptance or the fault with its position and character.
struct FaceCase {
    const char* name;
    std::string text; // UTF-8, as typed
    unsigned codePage;
    TagTextFault fault;
    std::string stamped;     // the bytes to stamp, when accepted
    // The position counts characters after decoding, without the marker. For example, "{ESC}a%22b"
    // decodes to a, quote, b, so the quote is at 1.
    std::size_t position;    // of the fault
    std::uint32_t character; // of the fault
};

// The C face's status for a fault of the rule.
ZelvorStatus StatusOf(TagTextFault fault) {
    return fault == TagTextFault::kNone ? ZELVOR_OK : ZELVOR_TAG_FAULTS + static_cast<int>(fault);
}

// Output room equals the UTF-8 length. That is enough for every accepted row, because escaped text
// is stamped as typed and each non-ASCII character here takes no more bytes in its code page than
// in UTF-8.
ZelvorTagVerdict Check(const std::string& text, unsigned codePage, std::string& stamped) {
    stamped.assign(text.size(), '\xAA');
    // 12345 marks an untouched length. On a refusal the output is shrunk to empty, so only an
    // accepted length is ever compared.
    std::size_t length = 12345;
    const ZelvorTagVerdict verdict =
        zelvor_check_tag_text(text.data(), text.size(), codePage, &stamped[0], stamped.size(), &length);
    stamped.resize(verdict.status == ZELVOR_OK ? length : 0);
    return verdict;
}

// Accepted text is stamped in its typed form: escapes stay escaped and only non-ASCII UTF-8 is
// converted to the code page's bytes. The check decodes escapes only after the exact marker
// "{ESC}", and only to judge the result. A hyphen is refused after a space but not inside a word,
// and a backslash only when it is the last character. Code page 0 accepts nothing above U+007E. On
// a non-UTF-8 fault the character is the offending byte, and on an unknown code page it is the
// code page number.
TEST(TagTextCheck, RefusesWhatTheStubRefusesAndGivesTheCodePagesBytes) {
    const TagTextFault ok = TagTextFault::kNone;
    const FaceCase cases[] = {
        {"plain", "brand=ZLVR&lang=en", 0, ok, "brand=ZLVR&lang=en", 0, 0},
        {"escaped space, ampersand and percent", "{ESC}a%20b%26c%25", 0, ok, "{ESC}a%20b%26c%25", 0, 0},
        {"escaped hyphen inside a word", "{ESC}en%2Dgb", 0, ok, "{ESC}en%2Dgb", 0, 0},
        {"a malformed escape is copied", "{ESC}%2x%", 0, ok, "{ESC}%2x%", 0, 0},
        {"escapes count only after the marker", "a%22b", 0, ok, "a%22b", 0, 0},
        {"lower-case marker decodes nothing", "{esc}a%22b", 0, ok, "{esc}a%22b", 0, 0},
        {"empty", "", 0, ok, "", 0, 0},
        {"escaped quote", "{ESC}a%22b", 0, TagTextFault::kQuote, "", 1, '"'},
        {"escaped CR and LF", "{ESC}a%0D%0Ab", 0, TagTextFault::kControlCharacter, "", 1, '\r'},
        {"escaped space before a switch", "{ESC}brand=ZLVR%20-hidden", 0, TagTextFault::kSwitch, "", 11, '-'},
        {"escaped hyphen after a space", "{ESC}a %2Dt", 0, TagTextFault::kSwitch, "", 2, '-'},
        {"plain switch", "brand=ZLVR -t C:\\x", 0, TagTextFault::kSwitch, "", 11, '-'},
        {"plain quote", "x\"", 0, TagTextFault::kQuote, "", 1, '"'},
        {"zero byte", std::string("a\0b", 3), 0, TagTextFault::kControlCharacter, "", 1, 0},
        {"trailing backslash", "brand=X\\", 1252, TagTextFault::kTrailingBackslash, "", 7, '\\'},
        {"escaped trailing backslash", "{ESC}brand=X%5C", 1252, TagTextFault::kTrailingBackslash, "", 7, '\\'},
        // Above U+007E: only with a code page that holds the character exactly.
        {"soft hyphen without a code page", "{ESC}brand=X%20%ADevil", 0, TagTextFault::kNotInCodePage, "", 8, 0xAD},
        {"soft hyphen in 1252", "{ESC}brand=X%20%ADevil", 1252, ok, "{ESC}brand=X%20%ADevil", 0, 0},
        {"soft hyphen in 932", "{ESC}brand=X%20%ADevil", 932, TagTextFault::kNotInCodePage, "", 8, 0xAD},
        {"acute accent in 1253", "{ESC}x%B4y", 1253, TagTextFault::kNotInCodePage, "", 1, 0xB4},
        {"café in 1252", "caf\xC3\xA9 \xE2\x82\xAC", 1252, ok, "caf\xE9 \x80", 0, 0},
        {"café escaped in 1252", "{ESC}caf%E9", 1252, ok, "{ESC}caf%E9", 0, 0},
        {"café without a code page", "caf\xC3\xA9", 0, TagTextFault::kNotInCodePage, "", 3, 0xE9},
        {"café in 932", "caf\xC3\xA9", 932, TagTextFault::kNotInCodePage, "", 3, 0xE9},
        {"a file's text in 1252", "brand=caf\xC3\xA4 line\\two&x=%41\xC2\xA0", 1252, ok,
         "brand=caf\xE4 line\\two&x=%41\xA0", 0, 0},
        {"a Shift-JIS brand in 932", "brand=\xE3\x82\xBC\xE3\x83\xAB\xE3\x83\x9C", 932, ok,
         "brand=\x83\x5B\x83\x8B\x83\x7B", 0, 0},
        {"a kanji whose second byte is a backslash, last", "x\xE8\xA1\xA8", 932, ok, "x\x95\x5C", 0, 0},
        {"a Chinese brand in 936", "\xE4\xB8\xAD\xE6\x96\x87", 936, ok, "\xD6\xD0\xCE\xC4", 0, 0},
        {"ideographic space in 1252", "x\xE3\x80\x80", 1252, TagTextFault::kNotInCodePage, "", 1, 0x3000},
        {"a character outside the BMP", "x\xF0\x9F\x98\x80", 1252, TagTextFault::kNotInCodePage, "", 1, 0x1F600},
        // Not UTF-8: the byte and the character it stands at.
        {"a 1252 byte", "caf\xE9", 1252, TagTextFault::kNotUtf8, "", 3, 0xE9},
        {"a cut sequence", "ab\xC3", 1252, TagTextFault::kNotUtf8, "", 2, 0xC3},
        {"a bad continuation", "a\xC3(", 1252, TagTextFault::kNotUtf8, "", 1, 0xC3},
        {"an overlong slash", "a\xC0\xAF", 1252, TagTextFault::kNotUtf8, "", 1, 0xC0},
        {"an overlong hyphen in three bytes", "a\xE0\x80\xAD", 1252, TagTextFault::kNotUtf8, "", 1, 0xE0},
        {"an encoded surrogate", "a\xED\xA0\x80", 1252, TagTextFault::kNotUtf8, "", 1, 0xED},
        {"past U+10FFFF", "a\xF4\x90\x80\x80", 1252, TagTextFault::kNotUtf8, "", 1, 0xF4},
        {"no code page", "abc", 1, TagTextFault::kUnknownCodePage, "", 0, 1},
        {"an OEM code page, never a system's ANSI one", "abc", 437, TagTextFault::kUnknownCodePage, "", 0, 437},
    };
    // Each row is traced by its name. The status text is printed with a failing status so the
    // message says which fault came back.
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stamped;
        const ZelvorTagVerdict verdict = Check(c.text, c.codePage, stamped);
        EXPECT_EQ(verdict.status, StatusOf(c.fault)) << zelvor_status_text(verdict.status);
        if (c.fault == TagTextFault::kNone) {
            EXPECT_EQ(stamped, c.stamped);
        } else {
            EXPECT_EQ(verdict.position, c.position);
            EXPECT_EQ(verdict.character, c.character);
        }
    }
}

// kTagTextLimit characters pass unchanged. One more fails with TOO_LONG at position kTagTextLimit,
// naming the extra 'z'. Escapes count as the one character they decode to, so kTagTextLimit copies
// of "%41" after the marker pass although the text is about three times as long.
TEST(TagTextCheck, KeepsTheLongestChildLineWithinItsBuffer) {
    std::string stamped;
    EXPECT_EQ(Check(std::string(kTagTextLimit, 'y'), 0, stamped).status, ZELVOR_OK);
    EXPECT_EQ(stamped, std::string(kTagTextLimit, 'y'));
    const ZelvorTagVerdict tooLong = Check(std::string(kTagTextLimit, 'y') + "z", 0, stamped);
    EXPECT_EQ(tooLong.status, ZELVOR_TAG_TOO_LONG);
    EXPECT_EQ(tooLong.position, kTagTextLimit);
    EXPECT_EQ(tooLong.character, static_cast<std::uint32_t>('z'));
    // The limit counts decoded characters, not the escaped text's.
    std::string escaped = "{ESC}";
    for (std::size_t i = 0; i < kTagTextLimit; ++i) {
        escaped += "%41";
    }
    EXPECT_EQ(Check(escaped, 0, stamped).status, ZELVOR_OK);
    EXPECT_EQ(Check(escaped + "%41", 0, stamped).status, ZELVOR_TAG_TOO_LONG);
}

TEST(TagTextCheck, WritesNothingBeyondItsOutput) {
    // The check must write no more than the capacity it is given, and it must report the exact
    // room it needs.
    const std::string text = "brand=\xE3\x82\xBC"; // 9 bytes of UTF-8, 8 in code page 932
    char out[9];
    std::size_t length = 0;
    // Room for 7 bytes where 8 are needed gives NO_ROOM and a length of 0, not a partial result.
    EXPECT_EQ(zelvor_check_tag_text(text.data(), text.size(), 932, out, 7, &length).status, ZELVOR_TAG_NO_ROOM);
    EXPECT_EQ(length, 0u);
    // Exactly 8 bytes is enough.
    EXPECT_EQ(zelvor_check_tag_text(text.data(), text.size(), 932, out, 8, &length).status, ZELVOR_OK);
    EXPECT_EQ(std::string(out, length), "brand=\x83\x5B");
    // A null text of length 0 with a null output is empty and accepted. A null text claiming 3
    // bytes is refused as not UTF-8.
    EXPECT_EQ(zelvor_check_tag_text(nullptr, 0, 0, nullptr, 0, &length).status, ZELVOR_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(zelvor_check_tag_text(nullptr, 3, 0, out, 9, &length).status, ZELVOR_TAG_NOT_UTF8);
}

// Every status from 0 to ZELVOR_FILE_ERROR has a one-line text, and no two named ones share a
// text. Gaps may read "unknown status". Each real fault and each stamping status must be named,
// while -1 and the bare fault base must not be.
TEST(StampingStatus, NamesEveryStatusOnce) {
    std::set<std::string> texts;
    for (int status = 0; status <= ZELVOR_FILE_ERROR; ++status) {
        const std::string text = zelvor_status_text(status);
        EXPECT_EQ(text.find('\n'), std::string::npos);
        if (text != "unknown status") {
            EXPECT_TRUE(texts.insert(text).second) << "two statuses described alike: " << status << ": " << text;
        }
    }
    for (unsigned fault = 1; fault < kTagTextFaultCount; ++fault) {
        EXPECT_STRNE(zelvor_status_text(ZELVOR_TAG_FAULTS + static_cast<int>(fault)), "unknown status") << fault;
    }
    for (int status = ZELVOR_STAMP_BAD_ARGUMENT; status <= ZELVOR_STAMP_OUTPUT_TOO_LARGE; ++status) {
        EXPECT_STRNE(zelvor_status_text(status), "unknown status") << status;
    }
    EXPECT_STREQ(zelvor_status_text(-1), "unknown status");
    EXPECT_STREQ(zelvor_status_text(ZELVOR_TAG_FAULTS), "unknown status");
    EXPECT_NE(std::string(zelvor_status_text(ZELVOR_STAMP_TABLE_NOT_ALIGNED)).find("multiple of 8"), std::string::npos);
    EXPECT_NE(std::string(zelvor_status_text(ZELVOR_STAMP_TABLE_IN_SECTION)).find("section"), std::string::npos);
}

} // namespace
