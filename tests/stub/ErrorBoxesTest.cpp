// The two boxes over the simulated platform: texts, flags, exit codes, and what happens when a text is missing.
#include <gtest/gtest.h>

#include <sstream>

#include "res/resource.h"
#include "stub/ErrorBoxes.h"
#include "tests/sim/SimPlatform.h"
#include "tools/inspect/StubLayout.h"

namespace {

// Exit codes the missing-text and other-module rows expect. These come from the simulated
// platform's last error, or E_FAIL where the lookup leaves none.
constexpr std::uint32_t kResourceNameNotFound = 1814;
constexpr std::uint32_t kResourceTypeNotFound = 1813;
constexpr std::uint32_t kEFailCode = 0x80004005u;

// A platform whose string lookups serve one language's table.
SimPlatform WithTable(std::uint16_t languageId) {
    // The platform starts from the simulator's defaults and gets only the ids in kStubStringIds,
    // so a test that erases or overwrites one entry changes exactly one text the stub looks up.
    SimPlatform platform;
    const StubLanguageTexts* texts = FindStubLanguage(languageId);
    // This is EXPECT rather than ASSERT because ASSERT needs a void function. An unknown language
    // still fails the test, and the empty table then shows up as missing texts.
    EXPECT_NE(texts, nullptr);
    if (texts != nullptr) {
        for (std::uint32_t id : kStubStringIds) {
            platform.strings[id] = StubText(*texts, id);
        }
    }
    return platform;
}

// One row of the code test: the raw code passed through MakeResult, and the digits the message
// must show after 0x.
struct ErrorBoxCase {
    std::uint32_t resultCode;
    const char16_t* shown; // how the code reads after "0x"
};

// GoogleTest prints a failing row as its code in hex, for example 0x4c7 for 1223, instead of
// dumping the struct's bytes.
void PrintTo(const ErrorBoxCase& c, std::ostream* out) { *out << "0x" << std::hex << c.resultCode; }

class ErrorBoxCode : public testing::TestWithParam<ErrorBoxCase> {};

TEST_P(ErrorBoxCode, ShowsTheCodeInLowercaseHexAndReturnsIt) {
    SimPlatform platform = WithTable(0x0009);
    const ErrorBoxCase& c = GetParam();
    // The exit code is the code given, unchanged. For example, 1460 returns 1460 while the text
    // reads 0x5b4.
    EXPECT_EQ(ShowErrorBox(platform, platform.instance, MakeResult(c.resultCode)), c.resultCode);
    ASSERT_EQ(platform.boxes.size(), 1u);
    // Digits are lowercase with no leading zeros, so 0 reads 0x0 and 0x80070005 keeps all eight
    // digits. The line feed belongs to this table's template.
    EXPECT_EQ(platform.boxes[0].text, u"The installation can't continue (error code = 0x" + std::u16string(c.shown) +
                                          u").\n You can go back to the web site and try again.");
    EXPECT_EQ(platform.boxes[0].caption, u"Zelvor Updater");
    // The error box uses kMbOk and no owner window. The unsupported-version box below uses the
    // error icon flag instead.
    EXPECT_EQ(platform.boxes[0].flags, win32::kMbOk);
    EXPECT_EQ(platform.boxes[0].owner, nullptr);
}

// The rows are 87 = 0x57, 161 = 0xa1, 1223 = 0x4c7 and 1460 = 0x5b4, plus zero and a code with its
// top bit set.
INSTANTIATE_TEST_SUITE_P(ErrorBoxes, ErrorBoxCode,
                         testing::Values(ErrorBoxCase{87, u"57"}, ErrorBoxCase{161, u"a1"}, ErrorBoxCase{1223, u"4c7"},
                                         ErrorBoxCase{1460, u"5b4"}, ErrorBoxCase{0, u"0"},
                                         ErrorBoxCase{0x80070005u, u"80070005"}),
                         [](const testing::TestParamInfo<ErrorBoxCase>& param) {
                             std::ostringstream name;
                             // Rows are named by their hex code, for example Code4c7, which keeps
                             // names unique and made only of letters and digits.
                             name << "Code" << std::hex << param.param.resultCode;
                             return name.str();
                         });

TEST(ErrorBoxes, InvalidParameterReadsAsTwoLinesUnderNeutralEnglish) {
    SimPlatform platform = WithTable(0x0009);
    EXPECT_EQ(ShowErrorBox(platform, platform.instance, MakeResult(87)), 87u);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text,
              u"The installation can't continue (error code = 0x57).\n You can go back to the web site and try again.");
    // This order pins the steps: the caption, then the message template, both loaded before
    // formatting, and the box last.
    EXPECT_EQ(platform.calls,
              (std::vector<std::string>{"LoadStringW", "LoadStringW", "FormatMessageW", "MessageBoxW"}));
}

TEST(ErrorBoxes, TablesWithoutALineFeedGiveOneLine) {
    // This table's template has no line feed, so the text runs as one line; the formatting adds no
    // break of its own.
    SimPlatform platform = WithTable(0x0007);
    EXPECT_EQ(ShowErrorBox(platform, platform.instance, MakeResult(1460)), 1460u);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, u"Die Installation kann nicht fortgesetzt werden (Fehlercode = 0x5b4). Gehen Sie "
                                      u"zurück zur Website und versuchen Sie es erneut.");
}

TEST(ErrorBoxes, UnsupportedVersionBoxShowsTheTextAsStoredWithTheErrorIcon) {
    SimPlatform platform = WithTable(0x0009);
    // The template is full of format sequences. The box must show them untouched, since this path
    // makes no FormatMessageW call.
    platform.strings[IDS_UNSUPPORTED_VERSION] = u"100% %1!x! as stored";
    EXPECT_EQ(ShowUnsupportedVersionBox(platform, platform.instance), 1u);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, u"100% %1!x! as stored");
    EXPECT_EQ(platform.boxes[0].caption, u"Zelvor Updater");
    EXPECT_EQ(platform.boxes[0].flags, win32::kMbIconError);
    EXPECT_EQ(platform.boxes[0].owner, nullptr);
    // The caption and text are loaded, then the box is shown, with no formatting step in between.
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"LoadStringW", "LoadStringW", "MessageBoxW"}));
}

TEST(ErrorBoxes, UnsupportedVersionBoxReturnsOneHoweverTheBoxEnds) {
    SimPlatform platform = WithTable(0x0009);
    // The exit code stays 1 even when the box call reports failure.
    platform.messageBoxError = 5; // the box call itself fails
    EXPECT_EQ(ShowUnsupportedVersionBox(platform, platform.instance), 1u);
}

// Lookups copy at most 255 characters and a terminator.
TEST(ErrorBoxes, LookupsUseBuffersOf256Characters) {
    SimPlatform platform = WithTable(0x0009);
    // The caption has 300 units and the text 256. Both overflow a 256-unit buffer once the
    // terminator is counted, so each comes back as 255 units.
    platform.strings[IDS_BOX_CAPTION] = std::u16string(300, u'c');
    platform.strings[IDS_UNSUPPORTED_VERSION] = std::u16string(256, u'u');
    EXPECT_EQ(ShowUnsupportedVersionBox(platform, platform.instance), 1u);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].caption, std::u16string(255, u'c'));
    EXPECT_EQ(platform.boxes[0].text, std::u16string(255, u'u'));
}

// A text that does not load: no box, the last error read right after the lookup, nothing looked up after it. The
// caption and the error text share a block of the string table: one missing alone is an empty entry, which leaves
// no error of its own (E_FAIL); the whole block missing gives ERROR_RESOURCE_NAME_NOT_FOUND.
struct MissingTextCase {
    // The row's test name, also what PrintTo shows.
    const char* name;
    // true runs ShowErrorBox; false runs ShowUnsupportedVersionBox.
    bool errorBox;
    // Ids erased from the table before the call.
    std::vector<std::uint32_t> missingIds;
    std::uint32_t exitCode;
    // The whole expected call sequence, which always ends at GetLastError.
    std::vector<std::string> calls;
};

void PrintTo(const MissingTextCase& c, std::ostream* out) { *out << c.name; }

class MissingText : public testing::TestWithParam<MissingTextCase> {};

TEST_P(MissingText, ShowsNoBoxAndReturnsTheLastError) {
    const MissingTextCase& c = GetParam();
    SimPlatform platform = WithTable(0x0009);
    for (const std::uint32_t id : c.missingIds) {
        // The entry is erased rather than emptied, so whether its block still holds another entry
        // decides the error, as the comment above the struct says.
        platform.strings.erase(id);
    }
    const std::uint32_t exitCode = c.errorBox ? ShowErrorBox(platform, platform.instance, MakeResult(1460))
                                              : ShowUnsupportedVersionBox(platform, platform.instance);
    EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_TRUE(platform.boxes.empty());
    // No call follows GetLastError, so nothing can overwrite the last error before it is read.
    EXPECT_EQ(platform.calls, c.calls);
}

// UnsupportedText gets name-not-found while the caption rows get E_FAIL. The caption's block still
// holds the error text, but the unsupported-version text's block holds nothing else once it is
// erased.
INSTANTIATE_TEST_SUITE_P(
    ErrorBoxes, MissingText,
    testing::Values(
        MissingTextCase{"ErrorBoxCaption", true, {IDS_BOX_CAPTION}, kEFailCode, {"LoadStringW", "GetLastError"}},
        MissingTextCase{
            "ErrorBoxText", true, {IDS_INSTALL_FAILED}, kEFailCode, {"LoadStringW", "LoadStringW", "GetLastError"}},
        MissingTextCase{"ErrorBoxBlock",
                        true,
                        {IDS_BOX_CAPTION, IDS_INSTALL_FAILED},
                        kResourceNameNotFound,
                        {"LoadStringW", "GetLastError"}},
        MissingTextCase{"UnsupportedCaption", false, {IDS_BOX_CAPTION}, kEFailCode, {"LoadStringW", "GetLastError"}},
        MissingTextCase{"UnsupportedText",
                        false,
                        {IDS_UNSUPPORTED_VERSION},
                        kResourceNameNotFound,
                        {"LoadStringW", "LoadStringW", "GetLastError"}}),
    [](const testing::TestParamInfo<MissingTextCase>& param) { return param.param.name; });

TEST(ErrorBoxes, TextsComeFromTheGivenModule) {
    SimPlatform platform = WithTable(0x0009);
    // A handle that is not platform.instance. Lookups from it fail with resource-type-not-found,
    // and each function returns that code before showing anything.
    const ModuleHandle other = reinterpret_cast<ModuleHandle>(0x10000000);
    EXPECT_EQ(ShowErrorBox(platform, other, MakeResult(87)), kResourceTypeNotFound);
    EXPECT_EQ(ShowUnsupportedVersionBox(platform, other), kResourceTypeNotFound);
    EXPECT_TRUE(platform.boxes.empty());
}

// An expansion that stores nothing: no box, and the result code is the exit code.
TEST(ErrorBoxes, ExpansionThatStoresNothingShowsNoBox) {
    // Each template starts with %0, so expansion stores nothing. Each pass builds a fresh platform
    // so that one template's outcome cannot reach the other.
    for (const char16_t* failing : {u"%0", u"%0 ends the text before it starts"}) {
        SimPlatform platform = WithTable(0x0009);
        platform.strings[IDS_INSTALL_FAILED] = failing;
        // U8 labels a failure with the template that caused it.
        EXPECT_EQ(ShowErrorBox(platform, platform.instance, MakeResult(0x5b4)), 0x5b4u) << U8(failing);
        EXPECT_TRUE(platform.boxes.empty()) << U8(failing);
    }
}

} // namespace
