// The command tail: where the program's name and the blanks after it end, for every form a command line takes.
#include <gtest/gtest.h>

#include <string>

#include "platform/CommandTail.h"
#include "tests/sim/SimPlatform.h"

namespace {

struct TailCase {
    const char* label;
    std::u16string line;
    std::size_t tailOffset; // where the tail starts in `line`
};

TEST(CommandTail, StartsAfterTheNameAndTheBlanksThatFollowIt) {
    // The full path in quotes, with a blank inside, so only the quotes keep "Program Files" within
    // the name.
    const std::u16string quotedName = u"\"C:\\Program Files\\Zelvor\\ZelvorInstaller.exe\"";
    // The cases show that a quote toggles whether blanks end the name, that tab, 0x01, 0x07 and
    // 0x1F count as blanks while U+00A0 does not, and that text right after a closing quote stays
    // in the name: in "C:\a b\z.exe"-x -au the tail starts at 17, on "-au".
    const TailCase cases[] = {
        {"empty line", u"", 0},
        {"name only", u"ZelvorInstaller.exe", 19},
        {"name and blanks only", u"ZelvorInstaller.exe \t ", 22},
        {"switches after a plain name", u"ZelvorInstaller.exe -hidden -au", 20},
        {"quoted name with blanks", quotedName + u" -hidden", quotedName.size() + 1},
        {"quoted name only", quotedName, quotedName.size()},
        {"quote in the middle of the name", u"C:\\\"Program Files\"\\z.exe -au", 25},
        {"text right after the closing quote belongs to the name", u"\"C:\\a b\\z.exe\"-x -au", 17},
        {"an unclosed quote makes the whole line the name", u"\"C:\\a b\\z.exe -au", 17},
        {"tabs after the name", u"z.exe\t\t-au", 7},
        {"control units after the name", u"z.exe\x01\x1f -au", 8},
        {"a control unit ends the name", u"z.exe\x07-au", 6},
        {"a no-break space is part of the name", u"z.exe\u00a0-au", 9},
        {"non-ASCII units are part of the name", u"Zo\u00eb\u5c71.exe -au", 9},
        {"blanks and quotes inside the tail stay", u"z.exe  -tag=\"a b\"\t ", 7},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.label);
        const char16_t* tail = CommandTail(c.line.c_str());
        // Pointers are compared, so the tail must point into the given string itself; U8 shows the
        // tail that was found when they differ.
        EXPECT_EQ(tail, c.line.c_str() + c.tailOffset) << U8(tail);
    }
}

} // namespace
