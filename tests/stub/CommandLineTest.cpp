// Splitting the command tail and reading the switches.
#include <gtest/gtest.h>

#include "stub/CommandLine.h"
#include "tests/sim/SimPlatform.h"

namespace {

// One splitting row: a test name, the raw tail and the tokens expected, in order.
struct SplitCase {
    const char* name;
    std::u16string tail;
    std::vector<std::u16string> tokens;
};

// Lets gtest print the row name on failure.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class SplitCommandLineTable : public testing::TestWithParam<SplitCase> {};

// SplitCommandLine returns the tokens as a vector of strings, compared whole, so both order and
// count matter.
TEST_P(SplitCommandLineTable, GivesTheTokens) {
    EXPECT_EQ(SplitCommandLine(GetParam().tail.c_str()), GetParam().tokens);
}

// Rows fix the splitting rules. Only a space separates tokens, so a tab stays inside one, and runs
// of spaces or leading and trailing spaces yield no empty tokens. A token is the raw text with its
// quotes and backslashes kept. A double quote protects spaces until the next quote or the end of
// the tail. A backslash before a space keeps the space in the token. A backslash before a quote
// stops it from opening, but two backslashes pair off and the quote opens again. "" alone is a
// token of two quote units.
INSTANTIATE_TEST_SUITE_P(
    SplitCommandLine, SplitCommandLineTable,
    testing::Values(SplitCase{"Empty", u"", {}}, SplitCase{"SpacesOnly", u"    ", {}},
                    SplitCase{"RunsOfSpaces", u"  -hidden   -au  ", {u"-hidden", u"-au"}},
                    SplitCase{"QuotedSpaceStays", u"-tag=\"a b\" -au", {u"-tag=\"a b\"", u"-au"}},
                    SplitCase{"BackslashKeepsSpace", u"-tag=a\\ b -au", {u"-tag=a\\ b", u"-au"}},
                    SplitCase{"BackslashedQuoteDoesNotOpen", u"-tag=a\\\"b c", {u"-tag=a\\\"b", u"c"}},
                    SplitCase{"DoubleBackslashThenQuoteOpens", u"-tag=\\\\\"a b\"", {u"-tag=\\\\\"a b\""}},
                    SplitCase{"UnclosedQuoteRunsToEnd", u"-tag=\"a b", {u"-tag=\"a b"}},
                    SplitCase{"TrailingBackslashStays", u"-tag=a\\", {u"-tag=a\\"}},
                    SplitCase{"TabIsOrdinary", u"-hidden\t-au", {u"-hidden\t-au"}},
                    SplitCase{"EmptyQuotesAreAToken", u"\"\"", {u"\"\""}},
                    SplitCase{"BackslashSpaceAtStart", u"\\ x", {u"\\ x"}}),
    [](const testing::TestParamInfo<SplitCase>& row) { return std::string(row.param.name); });

// A null tail is handled like an empty one, giving no tokens.
TEST(SplitCommandLine, NullTailGivesNoToken) { EXPECT_TRUE(SplitCommandLine(nullptr).empty()); }

// One parsing row: the input tokens, the expected result code and the option values expected
// afterwards.
struct ParseCase {
    const char* name;
    std::vector<std::u16string> tokens;
    std::uint32_t result;
    bool hidden, minimumUi, au;
    std::u16string extra;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseOptionsTable : public testing::TestWithParam<ParseCase> {};

// ParseOptions fills the options by reference and returns the code. Options are checked even on
// failure, so the table also pins which settings remain from tokens read before the error.
TEST_P(ParseOptionsTable, SetsTheOptions) {
    SimPlatform platform;
    RunOptions options;
    const ParseCase& c = GetParam();
    EXPECT_EQ(Value(ParseOptions(platform, c.tokens, options)), c.result);
    EXPECT_EQ(options.hidden, c.hidden);
    EXPECT_EQ(options.minimumUi, c.minimumUi);
    EXPECT_EQ(options.au, c.au);
    EXPECT_EQ(options.extraArguments, c.extra);
}

// Rows fix the parsing rules. -hidden, -minimum_ui and -au match only in exact lowercase. "-tag="
// matches in any case, and its value, possibly empty and with quotes kept, replaces
// extraArguments, so the last tag wins. "-tag" without "=" returns 87, and so does a quoted
// switch, since tokens are not unquoted. Repeated flags are allowed. Parsing stops at the first
// unrecognised token, keeping the settings made before it and ignoring the tokens after it.
INSTANTIATE_TEST_SUITE_P(ParseOptions, ParseOptionsTable,
                         testing::Values(ParseCase{.name = "NoTokens",
                                                   .tokens = {},
                                                   .result = 0,
                                                   .hidden = false,
                                                   .minimumUi = false,
                                                   .au = false,
                                                   .extra = u""},
                                         ParseCase{.name = "AllSwitches",
                                                   .tokens = {u"-hidden", u"-minimum_ui", u"-au", u"-tag=x"},
                                                   .result = 0,
                                                   .hidden = true,
                                                   .minimumUi = true,
                                                   .au = true,
                                                   .extra = u"x"},
                                         ParseCase{.name = "UpperCaseSwitchRefused",
                                                   .tokens = {u"-Hidden"},
                                                   .result = 87,
                                                   .hidden = false,
                                                   .minimumUi = false,
                                                   .au = false,
                                                   .extra = u""},
                                         ParseCase{.name = "UpperCaseAuRefused",
                                                   .tokens = {u"-AU"},
                                                   .result = 87,
                                                   .hidden = false,
                                                   .minimumUi = false,
                                                   .au = false,
                                                   .extra = u""},
                                         ParseCase{.name = "TagPrefixAnyCase",
                                                   .tokens = {u"-TaG=Value"},
                                                   .result = 0,
                                                   .hidden = false,
                                                   .minimumUi = false,
                                                   .au = false,
                                                   .extra = u"Value"},
                                         ParseCase{.name = "EmptyTag",
                                                   .tokens = {u"-tag="},
                                                   .result = 0,
                                                   .hidden = false,
                                                   .minimumUi = false,
                                                   .au = false,
                                                   .extra = u""},
                                         ParseCase{.name = "PrefixWithoutEquals",
                                                   .tokens = {u"-tag"},
                                                   .result = 87,
                                                   .hidden = false,
                                                   .minimumUi = false,
                                                   .au = false,
                                                   .extra = u""},
                                         ParseCase{.name = "QuotedSwitchRefused",
                                                   .tokens = {u"\"-hidden\""},
                                                   .result = 87,
                                                   .hidden = false,
                                                   .minimumUi = false,
                                                   .au = false,
                                                   .extra = u""},
                                         ParseCase{.name = "LastTagWins",
                                                   .tokens = {u"-tag=a", u"-tag=b"},
                                                   .result = 0,
                                                   .hidden = false,
                                                   .minimumUi = false,
                                                   .au = false,
                                                   .extra = u"b"},
                                         ParseCase{.name = "EmptyTagLastWins",
                                                   .tokens = {u"-tag=a", u"-tag="},
                                                   .result = 0,
                                                   .hidden = false,
                                                   .minimumUi = false,
                                                   .au = false,
                                                   .extra = u""},
                                         ParseCase{.name = "QuotesStayInValue",
                                                   .tokens = {u"-tag=\"a b\""},
                                                   .result = 0,
                                                   .hidden = false,
                                                   .minimumUi = false,
                                                   .au = false,
                                                   .extra = u"\"a b\""},
                                         ParseCase{.name = "RepeatedFlag",
                                                   .tokens = {u"-hidden", u"-hidden"},
                                                   .result = 0,
                                                   .hidden = true,
                                                   .minimumUi = false,
                                                   .au = false,
                                                   .extra = u""},
                                         ParseCase{.name = "StopsAtFirstUnrecognised",
                                                   .tokens = {u"-hidden", u"-bogus", u"-au"},
                                                   .result = 87,
                                                   .hidden = true,
                                                   .minimumUi = false,
                                                   .au = false,
                                                   .extra = u""},
                                         ParseCase{.name = "BadTokenFirst",
                                                   .tokens = {u"-bogus", u"-hidden"},
                                                   .result = 87,
                                                   .hidden = false,
                                                   .minimumUi = false,
                                                   .au = false,
                                                   .extra = u""}),
                         [](const testing::TestParamInfo<ParseCase>& row) { return std::string(row.param.name); });

// The last argument turns case folding on. With it off, units must match exactly, an empty prefix
// matches any text, and a text shorter than the prefix or starting with a space does not match.
// The braces are ordinary characters here.
TEST(StartsWith, ComparesUnitByUnit) {
    SimPlatform platform;
    EXPECT_TRUE(StartsWith(platform, u"{ESC}abc", u"{ESC}", false));
    EXPECT_TRUE(StartsWith(platform, u"{ESC}", u"{ESC}", false));
    // Fails only because folding is off; the letters differ just in case.
    EXPECT_FALSE(StartsWith(platform, u"{esc}abc", u"{ESC}", false));
    EXPECT_FALSE(StartsWith(platform, u" {ESC}", u"{ESC}", false));
    // The text ends before the prefix does, so the match fails.
    EXPECT_FALSE(StartsWith(platform, u"{ES", u"{ESC}", false));
    EXPECT_TRUE(StartsWith(platform, u"", u"", false));
    // An empty prefix matches a non-empty text as well.
    EXPECT_TRUE(StartsWith(platform, u"abc", u"", false));
    // Even with folding on, an empty text cannot start with a non-empty prefix.
    EXPECT_FALSE(StartsWith(platform, u"", u"a", true));
}

// Folding handles ASCII letters without a platform call, while non-ASCII letters such as Latin Ä
// and Cyrillic Ж go through CharLowerW, which SimPlatform records in its call log.
TEST(StartsWith, FoldsAsciiDirectlyAndTheRestThroughThePlatform) {
    SimPlatform platform;
    EXPECT_TRUE(StartsWith(platform, u"-TAG=", u"-tag=", true));
    // Counted right after the ASCII-only comparison, so a zero here isolates that call.
    EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "CharLowerW"), 0);
    EXPECT_TRUE(StartsWith(platform, u"\u00C4x", u"\u00E4", true));
    EXPECT_TRUE(StartsWith(platform, u"\u0416", u"\u0436", true));
    // Only a positive count is required, not how many calls each comparison makes.
    EXPECT_GT(std::count(platform.calls.begin(), platform.calls.end(), "CharLowerW"), 0);
    // Without folding, Ä and ä are different units and do not match.
    EXPECT_FALSE(StartsWith(platform, u"\u00C4", u"\u00E4", false));
}

} // namespace
