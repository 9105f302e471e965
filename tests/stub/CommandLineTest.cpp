// Splitting the command tail and reading the switches.
#include <gtest/gtest.h>

#include "stub/CommandLine.h"
#include "tests/sim/SimPlatform.h"

namespace {

struct SplitCase {
    const char* name;
    std::u16string tail;
    std::vector<std::u16string> tokens;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class SplitCommandLineTable : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTable, GivesTheTokens) {
    EXPECT_EQ(SplitCommandLine(GetParam().tail.c_str()), GetParam().tokens);
}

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

TEST(SplitCommandLine, NullTailGivesNoToken) { EXPECT_TRUE(SplitCommandLine(nullptr).empty()); }

struct ParseCase {
    const char* name;
    std::vector<std::u16string> tokens;
    std::uint32_t result;
    bool hidden, minimumUi, au;
    std::u16string extra;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseOptionsTable : public testing::TestWithParam<ParseCase> {};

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

INSTANTIATE_TEST_SUITE_P(
    ParseOptions, ParseOptionsTable,
    testing::Values(ParseCase{"NoTokens", {}, 0, false, false, false, u""},
                    ParseCase{
                        "AllSwitches", {u"-hidden", u"-minimum_ui", u"-au", u"-tag=x"}, 0, true, true, true, u"x"},
                    ParseCase{"UpperCaseSwitchRefused", {u"-Hidden"}, 87, false, false, false, u""},
                    ParseCase{"UpperCaseAuRefused", {u"-AU"}, 87, false, false, false, u""},
                    ParseCase{"TagPrefixAnyCase", {u"-TaG=Value"}, 0, false, false, false, u"Value"},
                    ParseCase{"EmptyTag", {u"-tag="}, 0, false, false, false, u""},
                    ParseCase{"PrefixWithoutEquals", {u"-tag"}, 87, false, false, false, u""},
                    ParseCase{"QuotedSwitchRefused", {u"\"-hidden\""}, 87, false, false, false, u""},
                    ParseCase{"LastTagWins", {u"-tag=a", u"-tag=b"}, 0, false, false, false, u"b"},
                    ParseCase{"EmptyTagLastWins", {u"-tag=a", u"-tag="}, 0, false, false, false, u""},
                    ParseCase{"QuotesStayInValue", {u"-tag=\"a b\""}, 0, false, false, false, u"\"a b\""},
                    ParseCase{"RepeatedFlag", {u"-hidden", u"-hidden"}, 0, true, false, false, u""},
                    ParseCase{"StopsAtFirstUnrecognised", {u"-hidden", u"-bogus", u"-au"}, 87, true, false, false, u""},
                    ParseCase{"BadTokenFirst", {u"-bogus", u"-hidden"}, 87, false, false, false, u""}),
    [](const testing::TestParamInfo<ParseCase>& row) { return std::string(row.param.name); });

TEST(StartsWith, ComparesUnitByUnit) {
    SimPlatform platform;
    EXPECT_TRUE(StartsWith(platform, u"{ESC}abc", u"{ESC}", false));
    EXPECT_TRUE(StartsWith(platform, u"{ESC}", u"{ESC}", false));
    EXPECT_FALSE(StartsWith(platform, u"{esc}abc", u"{ESC}", false));
    EXPECT_FALSE(StartsWith(platform, u" {ESC}", u"{ESC}", false));
    EXPECT_FALSE(StartsWith(platform, u"{ES", u"{ESC}", false));
    EXPECT_TRUE(StartsWith(platform, u"", u"", false));
    EXPECT_TRUE(StartsWith(platform, u"abc", u"", false));
    EXPECT_FALSE(StartsWith(platform, u"", u"a", true));
}

TEST(StartsWith, FoldsAsciiDirectlyAndTheRestThroughThePlatform) {
    SimPlatform platform;
    EXPECT_TRUE(StartsWith(platform, u"-TAG=", u"-tag=", true));
    EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "CharLowerW"), 0);
    EXPECT_TRUE(StartsWith(platform, u"\u00C4x", u"\u00E4", true));
    EXPECT_TRUE(StartsWith(platform, u"\u0416", u"\u0436", true));
    EXPECT_GT(std::count(platform.calls.begin(), platform.calls.end(), "CharLowerW"), 0);
    EXPECT_FALSE(StartsWith(platform, u"\u00C4", u"\u00E4", false));
}

} // namespace
