// Template expansion, the capacity rule and every child path and command line.
#include <gtest/gtest.h>

#include "stub/ChildCommandLines.h"
#include "platform/ExpandTemplate.h"
#include "tests/sim/SimPlatform.h"
#include "payload/SuiteNames.h"

namespace {

// Work-directory path of 12 units shared by the path and command-line tests; every expected
// trampoline line quotes it verbatim through kT.
const std::u16string kWork = u"C:\\T\\zis1a2b";

// Builds a string of n copies of one unit, used to reach exact lengths at the capacity boundaries.
std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

// A work-directory path of exactly `length` characters.
std::u16string WorkOfLength(std::size_t length) { return u"C:\\" + Repeat(u'w', length - 3); }

// ExpandTemplate returns the number of units written, not counting the terminator; here 28 = "[" 1
// + "a%1!s!b" 7 + "|ff|" 4 + "-2143158244" 11 + "|255" 4 + "]" 1. The row shows that a text insert
// is copied without being expanded again, that one insert can be referenced twice, that !x! prints
// lowercase hex, and that !d! prints the 32-bit value as signed, so 0x8042001c becomes 0x8042001c
// - 2^32 = -2143158244.
TEST(ExpandTemplate, InsertForms) {
    SimPlatform platform;
    char16_t buffer[64];
    const TemplateInsert inserts[] = {TextInsert(u"a%1!s!b"), NumberInsert(255), NumberInsert(0x8042001c)};
    ASSERT_EQ(ExpandTemplate(platform, u"[%1!s!|%2!x!|%3!d!|%2!d!]", inserts, 3, buffer, 64), 28u);
    EXPECT_EQ(std::u16string(buffer), u"[a%1!s!b|ff|-2143158244|255]");
    // Passing inserts + 1 makes %1 refer to NumberInsert(255), giving "0xff" of 4 units.
    ASSERT_EQ(ExpandTemplate(platform, u"0x%1!x!", inserts + 1, 1, buffer, 64), 4u);
    const TemplateInsert zero[] = {NumberInsert(0)};
    // Zero prints as a single digit with no padding, so "0x0" is 3 units.
    ASSERT_EQ(ExpandTemplate(platform, u"0x%1!x!", zero, 1, buffer, 64), 3u);
    EXPECT_EQ(std::u16string(buffer), u"0x0");
}

// With a 4-unit buffer, "abc" plus its terminator just fits and 3 comes back. "abcx" would need 5
// units, and the call returns 0 instead of a truncated string, so 0 is the failure signal callers
// must test.
TEST(ExpandTemplate, FailsWhenTheOutputDoesNotFit) {
    SimPlatform platform;
    char16_t buffer[4];
    const TemplateInsert inserts[] = {TextInsert(u"abc")};
    EXPECT_EQ(ExpandTemplate(platform, u"%1!s!", inserts, 1, buffer, 4), 3u);
    EXPECT_EQ(ExpandTemplate(platform, u"%1!s!x", inserts, 1, buffer, 4), 0u);
}

// ComposeText applies a stricter rule than ExpandTemplate. With capacity 10 it accepts 1 to 8
// units and fails on an empty result and on 9 units, even though 9 units and a terminator would
// fit, so the largest accepted output is capacity minus two.
TEST(ComposeText, AcceptsOneToCapacityMinusTwo) {
    SimPlatform platform;
    char16_t buffer[10];
    for (std::size_t length : {0u, 1u, 8u, 9u, 10u}) {
        const std::u16string text = Repeat(u'x', length);
        const TemplateInsert inserts[] = {TextInsert(text.c_str())};
        // The last argument is the failure code handed back on refusal; kErrorBadPathname reads as
        // 161 through Value, while success reads as 0.
        const ResultCode result = ComposeText(platform, u"%1!s!", inserts, 1, buffer, 10, kErrorBadPathname);
        EXPECT_EQ(Value(result), length >= 1 && length <= 8 ? 0u : 161u) << length;
    }
}

// The setup program goes into a subfolder named by ZELVOR_VERSION_FOLDER, while the updater sits
// directly in the work directory. The expectation joins the macro by adjacent-literal
// concatenation, so it must expand to a string literal for this to compile.
TEST(ComposeChildPaths, BothPathsInsideTheWorkDirectory) {
    SimPlatform platform;
    char16_t setup[kPathCapacity], updater[kPathCapacity];
    ASSERT_TRUE(Succeeded(ComposeChildPaths(platform, kWork.c_str(), setup, updater)));
    EXPECT_EQ(std::u16string(setup), kWork + u"\\" ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe");
    EXPECT_EQ(std::u16string(updater), kWork + u"\\ZelvorUpdater.exe");
}

// The setup path adds 37 units to the work directory and is composed first, so it sets the limit:
// 222 + 37 = 259 succeeds and 223 + 37 = 260 fails with 161. At 241 and 242 the setup path already
// fails, so these rows never reach the updater limit, which the next test checks on its own.
TEST(ComposeChildPaths, LengthLimits) {
    struct Case {
        std::size_t workLength;
        std::uint32_t result;
    };
    // 37 units are added for the setup path, 18 for the updater path; 259 is the longest accepted.
    for (const Case c : {Case{222, 0}, Case{223, 161}, Case{241, 161}, Case{242, 161}}) {
        SimPlatform platform;
        char16_t setup[kPathCapacity], updater[kPathCapacity];
        // WorkOfLength(222) is "C:\\" followed by 219 'w' units.
        const std::u16string work = WorkOfLength(c.workLength);
        EXPECT_EQ(Value(ComposeChildPaths(platform, work.c_str(), setup, updater)), c.result) << c.workLength;
        if (c.result == 0) {
            // Success at the boundary must fill the setup path to exactly 259 units, which
            // confirms the 37-unit count.
            EXPECT_EQ(std::u16string(setup).size(), 259u);
        }
    }
}

// Calls ComposeText with the updater template directly. "\\" plus the 17 units of
// "ZelvorUpdater.exe" add 18, so 241 gives 259 and passes while 242 gives 260 and fails, the same
// 259-unit ceiling under kPathCapacity as the setup path.
TEST(ComposeChildPaths, UpdaterPathLimitOnItsOwn) {
    // With the setup path out of the way, the updater path alone accepts 241 and refuses 242.
    SimPlatform platform;
    char16_t buffer[kPathCapacity];
    for (std::size_t length : {241u, 242u}) {
        const std::u16string work = WorkOfLength(length);
        const TemplateInsert inserts[] = {TextInsert(work.c_str()), TextInsert(u"ZelvorUpdater.exe")};
        EXPECT_EQ(Value(ComposeText(platform, u"%1!s!\\%2!s!", inserts, 2, buffer, kPathCapacity, kErrorBadPathname)),
                  length == 241 ? 0u : 161u);
    }
}

// SimPlatform logs each platform call by name. A single FormatMessageW entry shows the updater
// path was never composed after the setup path failed.
TEST(ComposeChildPaths, SetupFailureStopsBeforeTheUpdaterPath) {
    SimPlatform platform;
    char16_t setup[kPathCapacity], updater[kPathCapacity];
    const std::u16string work = WorkOfLength(223);
    EXPECT_EQ(Value(ComposeChildPaths(platform, work.c_str(), setup, updater)), 161u);
    EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "FormatMessageW"), 1);
}

// One row of the command-line table: the options to set and the three exact lines expected from
// them.
struct LineCase {
    const char* name;
    bool hidden, minimumUi, au;
    std::u16string extra;
    std::u16string setup, trampoline, report;
};

// Gives gtest the row name to print on failure instead of a dump of the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class ChildLines : public testing::TestWithParam<LineCase> {};

// One RunOptions feeds all three composers and one buffer is reused, each call overwriting the
// previous line, so each expectation is checked before the next call.
TEST_P(ChildLines, ComposeExactly) {
    const LineCase& c = GetParam();
    SimPlatform platform;
    RunOptions options;
    options.hidden = c.hidden;
    options.minimumUi = c.minimumUi;
    options.au = c.au;
    options.extraArguments = c.extra;
    char16_t line[kCommandLineCapacity];
    ASSERT_TRUE(Succeeded(ComposeSetupLine(platform, options, line)));
    EXPECT_EQ(std::u16string(line), c.setup);
    ASSERT_TRUE(Succeeded(ComposeTrampolineLine(platform, kWork.c_str(), options, line)));
    EXPECT_EQ(std::u16string(line), c.trampoline);
    // The report line takes only the extra arguments, so hidden, minimumUi and au cannot change
    // it.
    ASSERT_TRUE(Succeeded(ComposeReportLine(platform, options.extraArguments, line)));
    EXPECT_EQ(std::u16string(line), c.report);
}

// Prefix of every trampoline line in the table: "-trampoline -t " is 15 units, then kWork wrapped
// in double quotes, 29 units in all.
const std::u16string kT = u"-trampoline -t \"C:\\T\\zis1a2b\"";

// Rows pin the layout. A non-empty extra, even two spaces, is appended as "-extra " plus the value
// unchanged, and percent signs in it stay unexpanded. Setup puts -hidden before -extra, but the
// trampoline puts -extra first. -minimum_ui appears only on the trampoline and is dropped when
// hidden is set. With au, the setup line becomes "-install -silent  " and leaves out hidden and
// extra, while the trampoline and report lines still carry them. The report ends in "-error
// -2143158244" in every row.
INSTANTIATE_TEST_SUITE_P(Compose, ChildLines,
                         testing::Values(LineCase{.name = "Plain",
                                                  .hidden = false,
                                                  .minimumUi = false,
                                                  .au = false,
                                                  .extra = u"",
                                                  .setup = u"-install",
                                                  .trampoline = kT,
                                                  .report = u"-call -error -2143158244"},
                                         LineCase{.name = "HiddenWithExtra",
                                                  .hidden = true,
                                                  .minimumUi = false,
                                                  .au = false,
                                                  .extra = u"abc",
                                                  .setup = u"-install -hidden -extra abc",
                                                  .trampoline = kT + u" -extra abc -hidden",
                                                  .report = u"-call -extra abc -error -2143158244"},
                                         LineCase{.name = "MinimumUiWithExtra",
                                                  .hidden = false,
                                                  .minimumUi = true,
                                                  .au = false,
                                                  .extra = u"abc",
                                                  .setup = u"-install -extra abc",
                                                  .trampoline = kT + u" -extra abc -minimum_ui",
                                                  .report = u"-call -extra abc -error -2143158244"},
                                         LineCase{.name = "MinimumUiAlone",
                                                  .hidden = false,
                                                  .minimumUi = true,
                                                  .au = false,
                                                  .extra = u"",
                                                  .setup = u"-install",
                                                  .trampoline = kT + u" -minimum_ui",
                                                  .report = u"-call -error -2143158244"},
                                         LineCase{.name = "HiddenWinsOverMinimumUi",
                                                  .hidden = true,
                                                  .minimumUi = true,
                                                  .au = false,
                                                  .extra = u"",
                                                  .setup = u"-install -hidden",
                                                  .trampoline = kT + u" -hidden",
                                                  .report = u"-call -error -2143158244"},
                                         LineCase{.name = "SpacesOnlyCountAsExtra",
                                                  .hidden = false,
                                                  .minimumUi = false,
                                                  .au = false,
                                                  .extra = u"  ",
                                                  .setup = u"-install -extra   ",
                                                  .trampoline = kT + u" -extra   ",
                                                  .report = u"-call -extra    -error -2143158244"},
                                         LineCase{.name = "AuDropsExtraFromSetupOnly",
                                                  .hidden = false,
                                                  .minimumUi = false,
                                                  .au = true,
                                                  .extra = u"x y",
                                                  .setup = u"-install -silent  ",
                                                  .trampoline = kT + u" -extra x y",
                                                  .report = u"-call -extra x y -error -2143158244"},
                                         LineCase{.name = "AuHidden",
                                                  .hidden = true,
                                                  .minimumUi = false,
                                                  .au = true,
                                                  .extra = u"",
                                                  .setup = u"-install -silent  ",
                                                  .trampoline = kT + u" -hidden",
                                                  .report = u"-call -error -2143158244"},
                                         LineCase{.name = "PercentInExtraIsNotExpanded",
                                                  .hidden = false,
                                                  .minimumUi = false,
                                                  .au = false,
                                                  .extra = u"%1!s!%%",
                                                  .setup = u"-install -extra %1!s!%%",
                                                  .trampoline = kT + u" -extra %1!s!%%",
                                                  .report = u"-call -extra %1!s!%% -error -2143158244"}),
                         [](const testing::TestParamInfo<LineCase>& row) { return std::string(row.param.name); });

// The length check makes the trailing spaces explicit: "-install" 8 + " " 1 + "-silent" 7 + two
// spaces 2 = 18 units.
TEST(ComposeSetupLine, AuLineEndsInTwoSpaces) {
    SimPlatform platform;
    RunOptions options;
    options.au = true;
    char16_t line[kCommandLineCapacity];
    ASSERT_TRUE(Succeeded(ComposeSetupLine(platform, options, line)));
    EXPECT_EQ(std::u16string(line).size(), 18u);
}

// Every accepted boundary row yields a 2082-unit line, and one unit more fails with 13. Setup adds
// "-install -extra " (16) to the extra, so 2066 + 16 = 2082. Hidden setup adds "-install -hidden
// -extra " (24), so 2058 + 24 = 2082. The report adds "-call -extra " (13) and " -error
// -2143158244" (19), so 2050 + 32 = 2082.
TEST(ChildLineLimits, AtTheirExactBoundaries) {
    struct Case {
        const char* what;
        bool hidden;
        std::size_t extraLength;
        std::uint32_t result;
    };
    for (const Case c :
         {Case{"setup", false, 2066, 0}, Case{"setup", false, 2067, 13}, Case{"setup", true, 2058, 0},
          Case{"setup", true, 2059, 13}, Case{"report", false, 2050, 0}, Case{"report", false, 2051, 13}}) {
        SimPlatform platform;
        RunOptions options;
        options.hidden = c.hidden;
        options.extraArguments = Repeat(u'e', c.extraLength);
        char16_t line[kCommandLineCapacity];
        // Picks the composer from the row's label; only the exact text "setup" selects
        // ComposeSetupLine, and anything else selects the report line.
        const ResultCode result = std::string(c.what) == "setup"
                                      ? ComposeSetupLine(platform, options, line)
                                      : ComposeReportLine(platform, options.extraArguments, line);
        EXPECT_EQ(Value(result), c.result) << c.what << " " << c.extraLength << (c.hidden ? " hidden" : "");
    }
}

// With 2082 extra units, the trampoline line would be 29 for kT + 8 for " -extra " + 2082 = 2119
// units, well past the 2082 the other lines accept, and it fails with 13 like them.
TEST(ComposeTrampolineLine, FailsWith13WhenTooLong) {
    SimPlatform platform;
    RunOptions options;
    options.extraArguments = Repeat(u'e', 2082);
    char16_t line[kCommandLineCapacity];
    EXPECT_EQ(Value(ComposeTrampolineLine(platform, kWork.c_str(), options, line)), 13u);
}

} // namespace
