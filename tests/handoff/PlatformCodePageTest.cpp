// The platform's answer to the install tag's rule: what converts both ways, without a best fit or a default.
#include <gtest/gtest.h>

#include <string>

#include "handoff/PlatformCodePage.h"
#include "tests/sim/SimPlatform.h"

namespace {

struct PlatformCodePageCase {
    const char* name;
    std::uint32_t codePage;
    std::u16string character;
    bool held;
};

// What the rule asks of the platform: the simulated tables stand in for the real ones here, which the Wine walk
// over every unit checks.
TEST(PlatformCodePage, HoldsWhatConvertsBothWaysWithoutBestFitOrDefault) {
    const PlatformCodePageCase cases[] = {
        {"1252 e acute", 1252, u"\u00e9", true},
        {"1252 euro sign", 1252, u"\u20ac", true},
        {"1252 soft hyphen", 1252, u"\u00ad", true},
        {"1252 A macron (best fit 'A')", 1252, u"\u0100", false},
        {"1252 fullwidth quote (best fit '\"')", 1252, u"\uff02", false},
        {"932 soft hyphen (best fit '-')", 932, u"\u00ad", false},
        {"932 fullwidth hyphen", 932, u"\uff0d", true},
        {"932 katakana", 932, u"\u30bc", true},
        {"932 a character it lacks", 932, u"\u0416", false},
        {"936 soft hyphen (best fit '-')", 936, u"\u00ad", false},
        {"950 soft hyphen (best fit '-')", 950, u"\u00ad", false},
        {"1253 acute accent (best fit '/')", 1253, u"\u00b4", false},
        {"1253 tonos", 1253, u"\u0384", true},
        {"1253 alpha", 1253, u"\u03b1", true},
        {"a surrogate pair", 1252, u"\U0001F600", false},
    };
    for (const PlatformCodePageCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform platform;
        PlatformCodePage page(platform, c.codePage);
        EXPECT_EQ(page.HoldsExactly(c.character.data(), c.character.size()), c.held);
    }
}

TEST(PlatformCodePage, CpAcpIsTheSystemsCodePageNotTheThreads) {
    SimPlatform platform;
    platform.threadCodePage = 932;
    platform.systemCodePage = 1252;
    PlatformCodePage system(platform, win32::kCpAcp);
    const char16_t ideographicSpace = 0x3000;
    EXPECT_FALSE(system.HoldsExactly(&ideographicSpace, 1));
    PlatformCodePage thread(platform, win32::kCpThreadAcp);
    EXPECT_TRUE(thread.HoldsExactly(&ideographicSpace, 1));
}

} // namespace
