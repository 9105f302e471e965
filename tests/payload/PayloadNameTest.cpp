// Tests of the payload name rules: each rule, its boundaries, and the order in which faults are reported.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "payload/PayloadName.h"
#include "payload/PayloadRecord.h"
#include "payload/SuiteNames.h"

namespace {

using F = PayloadNameFault;

// One row of the table: a label for the failure trace, the name, and the fault the checker must
// return for it.
struct NameCase {
    const char* label;
    // Held as std::string so a row can carry an exact length and embedded zero bytes, as in the
    // 259 and 260 byte rows and "a\0b.txt" built with length 7.
    std::string name;
    PayloadNameFault fault;
};

// Rows come in three groups: names that must pass, names that break exactly one rule, and names
// that break several, where the expected fault shows which check runs first. The near misses pin
// down the device rule. Only the part before the first dot counts, so "x.nul" passes but
// "prn.tar.gz" does not, and "nul .txt" is refused, so spaces before the extension do not hide a
// device name. COM0, LPT10 and a bare COM pass while COM1, COM9, LPT1 and LPT9 do not. CON$ passes
// while CONIN$ and CONOUT$ are refused, in any letter case.
TEST(CheckPayloadName, ReportsTheFirstRuleANameBreaks) {
    const NameCase cases[] = {
        {"version folder", ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe", F::kNone},
        {"top level with dot", ".\\ZelvorUpdater.exe", F::kNone},
        {"dot element inside", "a\\.\\b.txt", F::kNone},
        {"language folder", ZELVOR_VERSION_FOLDER "\\zh-cn\\zlres.dll.mui", F::kNone},
        {"leading dot", ".hidden", F::kNone},
        {"leading space", " lead.txt", F::kNone},
        {"space inside", "read me.txt", F::kNone},
        {"printable punctuation", "a_b-c~d!e#f$g%h&i'j(k)l+m,n;o=p@q[r]s^t`u{v}w.txt", F::kNone},
        {"259 bytes", std::string(259, 'n'), F::kNone},
        // Close to a device name but not one.
        {"device name as a prefix", "CONSOLE.txt", F::kNone},
        {"device name inside", "xnul.txt", F::kNone},
        {"device name after a dot", "x.nul", F::kNone},
        {"COM0", "COM0.txt", F::kNone},
        {"LPT10", "LPT10", F::kNone},
        {"COM without digit", "COM", F::kNone},
        {"CONIN without dollar", "CONIN", F::kNone},
        {"dollar elsewhere", "CON$", F::kNone},

        {"empty", "", F::kEmpty},
        {"260 bytes", std::string(260, 'n'), F::kTooLong},
        {"zero byte", std::string("a\0b.txt", 7), F::kZeroByte},
        {"byte 0x80", "caf\x80.txt", F::kNonAscii},
        {"byte 0xFF", "\xFF", F::kNonAscii},
        {"byte 0x01", "a\x01.txt", F::kControlCharacter},
        {"tab", "a\tb.txt", F::kControlCharacter},
        {"carriage return", "a\r.txt", F::kControlCharacter},
        {"byte 0x1F", "a\x1F.txt", F::kControlCharacter},
        {"byte 0x7F", "a\x7F.txt", F::kControlCharacter},
        {"drive", "C:\\x.txt", F::kColon},
        {"drive-relative", "C:x.txt", F::kColon},
        {"stream", "a.txt:stream", F::kColon},
        {"forward slash", "a/b.txt", F::kForwardSlash},
        {"less than", "a<b.txt", F::kReservedCharacter},
        {"greater than", "a>b.txt", F::kReservedCharacter},
        {"double quote", "a\"b.txt", F::kReservedCharacter},
        {"pipe", "a|b.txt", F::kReservedCharacter},
        {"question mark", "a?.txt", F::kReservedCharacter},
        {"star", "*.txt", F::kReservedCharacter},
        {"leading backslash", "\\x.txt", F::kLeadingBackslash},
        {"UNC", "\\\\server\\share\\x.txt", F::kLeadingBackslash},
        {"empty element", "a\\\\x.txt", F::kEmptyElement},
        {"trailing backslash", "a\\", F::kEmptyElement},
        {"dot-dot first", "..\\x.txt", F::kDotsAndSpaces},
        {"dot-dot inside", "a\\..\\..\\x.txt", F::kDotsAndSpaces},
        {"dot-dot alone", "..", F::kDotsAndSpaces},
        {"three dots", "a\\...\\x.txt", F::kDotsAndSpaces},
        {"dots and space", "a\\. .\\x.txt", F::kDotsAndSpaces},
        {"space element", "a\\ \\x.txt", F::kDotsAndSpaces},
        {"trailing dot", "setup.exe.", F::kTrailingDotOrSpace},
        {"trailing space", "setup.exe ", F::kTrailingDotOrSpace},
        {"folder with a trailing dot", ZELVOR_VERSION_FOLDER ".\\setup.exe", F::kTrailingDotOrSpace},
        {"folder with a trailing space", "html \\ui.css", F::kTrailingDotOrSpace},
        {"CON", "CON", F::kDeviceName},
        {"nul with extension", "nul.txt", F::kDeviceName},
        {"mixed case", "cOm1", F::kDeviceName},
        {"COM9", "COM9.log", F::kDeviceName},
        {"LPT1 with extension", "LPT1.dll", F::kDeviceName},
        {"LPT9", "lpt9", F::kDeviceName},
        {"AUX", "AUX", F::kDeviceName},
        {"PRN with two extensions", "prn.tar.gz", F::kDeviceName},
        {"CONIN$", "CONIN$", F::kDeviceName},
        {"CONOUT$ lower case", "conout$.txt", F::kDeviceName},
        {"device name as a folder", "aux\\x.txt", F::kDeviceName},
        {"device name deep inside", ZELVOR_VERSION_FOLDER "\\HTML\\con.html", F::kDeviceName},
        {"spaces before the extension", "nul .txt", F::kDeviceName},
        {"after a dot element", ".\\NUL", F::kDeviceName},
        // Several faults: the one checked first is reported.
        {"byte above 0x7F before a colon", "C:\\caf\xE9", F::kNonAscii},
        {"colon before a leading backslash", "\\a:b", F::kColon},
        {"dot-dot before a device name", "..\\con", F::kDotsAndSpaces},
        {"trailing dot before a device name", "con.", F::kTrailingDotOrSpace},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each name goes in by pointer and length so embedded zero bytes reach the checker; both
        // sides are cast to int so a mismatch prints as a number.
        EXPECT_EQ(static_cast<int>(CheckPayloadName(c.name.data(), c.name.size())), static_cast<int>(c.fault));
        // The record reader and writer keep the same rules.
        EXPECT_EQ(IsAcceptedPayloadName(reinterpret_cast<const std::uint8_t*>(c.name.data()), c.name.size()),
                  c.fault == F::kNone);
    }
}

TEST(CheckPayloadName, ReadsOnlyTheGivenLength) {
    // The bytes after the length would be refused; the rules see only the name itself.
    const char text[] = "a.txt\\..\\CON";
    // A length of 5 covers only "a.txt", so the dot-dot and the device name later in the buffer
    // play no part.
    EXPECT_EQ(static_cast<int>(CheckPayloadName(text, 5)), static_cast<int>(F::kNone));
    // A null pointer with zero length gives kEmpty, so the length test comes before any byte is
    // read.
    EXPECT_EQ(static_cast<int>(CheckPayloadName(nullptr, 0)), static_cast<int>(F::kEmpty));
}

// Walks every value from kNone to kDeviceName, which covers the whole enum only while its values
// are contiguous and kDeviceName is the last; kNone needs a phrase too.
TEST(DescribePayloadNameFault, GivesEachFaultItsOwnPhrase) {
    std::set<std::string> seen;
    for (int value = static_cast<int>(F::kNone); value <= static_cast<int>(F::kDeviceName); ++value) {
        const std::string phrase = DescribePayloadNameFault(static_cast<F>(value));
        EXPECT_FALSE(phrase.empty());
        // The fallback phrase for values outside the enum must not appear for any listed value.
        EXPECT_NE(phrase, "an unknown fault") << value;
        // insert reports false for a phrase already seen, so two faults sharing wording fail here
        // and print the phrase.
        EXPECT_TRUE(seen.insert(phrase).second) << phrase;
    }
    // One exact phrase is pinned so the wording of the device fault stays fixed.
    EXPECT_STREQ(DescribePayloadNameFault(F::kDeviceName), "a device name such as CON or LPT1");
}

} // namespace
