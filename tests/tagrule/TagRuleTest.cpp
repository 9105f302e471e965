// The install tag's rule: the refused ASCII characters, the trailing backslash, the code page's exact characters and
// the length limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tagrule/TagRule.h"

namespace {

// A code page that holds every character, or none, and remembers what it was asked.
class RecordingCodePage {
  public:
    // holds fixes the answer for every query, so a test decides whether any character above the
    // tilde is accepted.
    explicit RecordingCodePage(bool holds) : holds_(holds) {}
    // The units of one character arrive together. Storing them as one string shows both which
    // characters were asked and that a surrogate pair comes in one call.
    bool operator()(const char16_t* units, std::size_t count) {
        asked.emplace_back(units, count);
        return holds_;
    }
    std::vector<std::u16string> asked;

  private:
    bool holds_;
};

struct TagTextCase {
    const char* name;
    // Each row runs with a code page that holds everything, so its fault comes from the ASCII
    // rules alone.
    std::u16string text; // as the stub holds it after decoding
    TagTextFault fault;
    // Counted in characters, with a surrogate pair as one; it stays 0 for rows with no fault.
    std::size_t position = 0;
};

TEST(CheckTagText, RefusesQuotesControlCharactersSwitchesAndATrailingBackslash) {
    // Worked positions: in brand="ZLVR the quote is index 6, and in brand=ZLVR -t the hyphen after
    // the space is 11. In "a  -" the result is 3, so a hyphen with nothing after it still counts
    // as a switch.
    const TagTextCase cases[] = {
        {"empty", u"", TagTextFault::kNone},
        {"values with = and &", u"brand=ZLVR&lang=en", TagTextFault::kNone},
        {"a percent sign", u"discount=50%", TagTextFault::kNone},
        {"decoded spaces between values", u"brand=ZLVR lang=en", TagTextFault::kNone},
        {"hyphen inside a word", u"lang=en-gb x-y", TagTextFault::kNone},
        {"slash inside a word", u"url=http://example.com/a", TagTextFault::kNone},
        {"backslash inside", u"dir=C:\\x\\y", TagTextFault::kNone},
        {"a backslash before a space", u"dir=C:\\ x", TagTextFault::kNone},
        {"non-ASCII the code page holds", u"caf\u00e9 \u20ac", TagTextFault::kNone},
        {"U+0080 is no control character of the rule", u"a\u0080b", TagTextFault::kNone},
        {"a double quote", u"brand=\"ZLVR", TagTextFault::kQuote, 6},
        {"a trailing quote", u"brand=ZLVR\"", TagTextFault::kQuote, 10},
        {"carriage return", u"a\rb", TagTextFault::kControlCharacter, 1},
        {"line feed", u"a\nb", TagTextFault::kControlCharacter, 1},
        {"tab", u"a\tb", TagTextFault::kControlCharacter, 1},
        {"U+0000", std::u16string(u"a\0b", 3), TagTextFault::kControlCharacter, 1},
        {"U+001F", u"a\u001fb", TagTextFault::kControlCharacter, 1},
        {"U+007F", u"a\u007fb", TagTextFault::kControlCharacter, 1},
        {"a switch at the start", u"-hidden", TagTextFault::kSwitch, 0},
        {"a switch after a space", u"brand=ZLVR -t C:\\Users\\Public\\x", TagTextFault::kSwitch, 11},
        {"a slash switch after a space", u"brand=ZLVR /quiet", TagTextFault::kSwitch, 11},
        {"a slash at the start", u"/x", TagTextFault::kSwitch, 0},
        {"a lone hyphen after two spaces", u"a  -", TagTextFault::kSwitch, 3},
        {"the first fault counts", u"-a\"", TagTextFault::kSwitch, 0},
        {"a trailing backslash", u"brand=X\\", TagTextFault::kTrailingBackslash, 7},
        {"a backslash alone", u"\\", TagTextFault::kTrailingBackslash, 0},
        {"two trailing backslashes", u"x\\\\", TagTextFault::kTrailingBackslash, 2},
        {"positions count a surrogate pair once", u"\U0001F600\"", TagTextFault::kQuote, 1},
    };
    for (const TagTextCase& c : cases) {
        // The loop has a single source line, so the row's name is the only way to tell failures
        // apart.
        SCOPED_TRACE(c.name);
        RecordingCodePage everything(true);
        const TagTextVerdict verdict = CheckTagText(c.text.data(), c.text.size(), everything);
        EXPECT_EQ(static_cast<int>(verdict.fault), static_cast<int>(c.fault));
        EXPECT_EQ(verdict.position, c.position);
    }
    // Only the given length is read: the backslash is last only within it.
    const std::u16string text = u"a\\b -c";
    RecordingCodePage everything(true);
    // Length 3 reads "a\b", with the backslash inside, and passes. Length 2 reads "a\" and fails
    // on the trailing backslash. The " -c" beyond either length is never seen.
    EXPECT_EQ(static_cast<int>(CheckTagText(text.data(), 3, everything).fault), static_cast<int>(TagTextFault::kNone));
    EXPECT_EQ(static_cast<int>(CheckTagText(text.data(), 2, everything).fault),
              static_cast<int>(TagTextFault::kTrailingBackslash));
}

TEST(CheckTagText, AsksTheCodePageOncePerCharacterAboveTheTilde) {
    RecordingCodePage everything(true);
    const std::u16string text = u"~a\u00e9\u007f";
    // '~' and 'a' are not asked, é is asked once, and U+007F lies past length 3, so it is neither
    // asked about nor refused.
    EXPECT_EQ(static_cast<int>(CheckTagText(text.data(), 3, everything).fault), static_cast<int>(TagTextFault::kNone));
    EXPECT_EQ(everything.asked, std::vector<std::u16string>{u"\u00e9"});

    // A surrogate pair is one character; half of one is refused without asking.
    RecordingCodePage pairs(true);
    const std::u16string pair = u"x\U0001F600y";
    EXPECT_EQ(static_cast<int>(CheckTagText(pair.data(), pair.size(), pairs).fault),
              static_cast<int>(TagTextFault::kNone));
    EXPECT_EQ(pairs.asked, std::vector<std::u16string>{u"\U0001F600"});
    // The four inputs are a lone high half, a lone low half, a high half before a plain unit, and
    // a low half before a high one. Each fails at 0, reports its first unit, and asks nothing.
    for (const std::u16string& half : {std::u16string(1, char16_t(0xD83D)), std::u16string(1, char16_t(0xDE00)),
                                       std::u16string(u"\xD83Dx"), std::u16string(u"\xDE00\xD83D")}) {
        RecordingCodePage asked(true);
        const TagTextVerdict verdict = CheckTagText(half.data(), half.size(), asked);
        EXPECT_EQ(static_cast<int>(verdict.fault), static_cast<int>(TagTextFault::kNotInCodePage));
        EXPECT_EQ(verdict.position, 0u);
        EXPECT_EQ(verdict.character, static_cast<char32_t>(half[0]));
        EXPECT_TRUE(asked.asked.empty());
    }
    // A text cut inside a pair: the high half alone is refused.
    RecordingCodePage cut(true);
    // Length 2 covers "x" and the high half only, so the half is refused even though the full text
    // holds the whole pair.
    EXPECT_EQ(static_cast<int>(CheckTagText(pair.data(), 2, cut).fault),
              static_cast<int>(TagTextFault::kNotInCodePage));

    RecordingCodePage nothing(false);
    // A code page holding nothing refuses the pair at character 1 and reports the whole code
    // point, not its halves.
    const TagTextVerdict verdict = CheckTagText(pair.data(), pair.size(), nothing);
    EXPECT_EQ(static_cast<int>(verdict.fault), static_cast<int>(TagTextFault::kNotInCodePage));
    EXPECT_EQ(verdict.position, 1u);
    EXPECT_EQ(verdict.character, U'\U0001F600');
}

TEST(CheckTagText, RefusesTheFirstUnitPastTheLimitAndNothingBeforeIt) {
    RecordingCodePage everything(true);
    const std::u16string atLimit(kTagTextLimit, u'y');
    EXPECT_EQ(static_cast<int>(CheckTagText(atLimit.data(), atLimit.size(), everything, kTagTextLimit).fault),
              static_cast<int>(TagTextFault::kNone));
    // Two more units: 'z' at index kTagTextLimit is the fault, so the quote after it is never
    // reached.
    const std::u16string longer = atLimit + u"z\"";
    const TagTextVerdict verdict = CheckTagText(longer.data(), longer.size(), everything, kTagTextLimit);
    EXPECT_EQ(static_cast<int>(verdict.fault), static_cast<int>(TagTextFault::kTooLong));
    EXPECT_EQ(verdict.position, kTagTextLimit);
    EXPECT_EQ(verdict.character, U'z');
    // A fault before the limit comes first; without a limit the quote past it is the fault.
    const std::u16string quoted = u"\"" + longer;
    // A quote at index 0 comes before the limit, so kQuote wins. Called with no limit, the longer
    // text fails only on its quote.
    EXPECT_EQ(static_cast<int>(CheckTagText(quoted.data(), quoted.size(), everything, kTagTextLimit).fault),
              static_cast<int>(TagTextFault::kQuote));
    EXPECT_EQ(static_cast<int>(CheckTagText(longer.data(), longer.size(), everything).fault),
              static_cast<int>(TagTextFault::kQuote));
}

TEST(ChildLineBounds, TheLimitLeavesRoomForTheLongestWorkDirectoryInTheTrampolineLine) {
    // "-trampoline -t \"" (16), "\" -extra " (9) and " -minimum_ui" (12) around the work directory and the text.
    EXPECT_EQ(kTrampolineFixedLength, 37u);
    // 2084 - 2 - 37 - 259 = 1786. The limit must equal this remainder, so changing
    // kTrampolineFixedLength or the limit breaks this check.
    EXPECT_EQ(kTagTextLimit, 2084u - 2 - 37 - 259);
}

} // namespace
