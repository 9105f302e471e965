// Decoding of escaped extra arguments over the simulated platform.
#include <gtest/gtest.h>

#include <algorithm>

#include "handoff/ExtraArguments.h"
#include "tests/sim/SimPlatform.h"

namespace {

std::u16string Repeat(const std::u16string& piece, std::size_t count) {
    std::u16string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

struct DecodeCase {
    const char* name;
    std::u16string extraArguments;
    std::u16string expected;
};

// The unescaping rules themselves are the platform's (UrlUnescapeW, pinned by the contract tests); these rows are
// the decoder's own decisions: the marker is dropped, the rest is decoded once, and the result's bound.
TEST(DecodeExtraArguments, DecodesTheTextAfterTheMarker) {
    const DecodeCase cases[] = {
        {"the marker alone", u"{ESC}", u""},
        {"an escaped space", u"{ESC}a%20b", u"a b"},
        {"decoded once: a marker in the result stays", u"{ESC}{ESC}%41", u"{ESC}A"},
        {"an escaped marker decodes to a marker", u"{ESC}%7BESC%7D%2541", u"{ESC}%41"},
        {"2084 units: the most that fits", u"{ESC}" + Repeat(u"x", 2084), Repeat(u"x", 2084)},
        {"2084 decoded units from 6252 escaped ones", u"{ESC}" + Repeat(u"%41", 2084), Repeat(u"A", 2084)},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimPlatform platform;
        std::u16string extraArguments = c.extraArguments;
        EXPECT_EQ(DecodeExtraArguments(platform, extraArguments), kSuccess);
        EXPECT_EQ(extraArguments, c.expected);
    }
}

TEST(DecodeExtraArguments, FailsWithTheFullBufferWhenTheDecodedTextIsTooLong) {
    const std::u16string cases[] = {
        u"{ESC}" + Repeat(u"x", 2085),
        u"{ESC}" + Repeat(u"%41", 2085),
        u"{ESC}" + Repeat(u"x", 5000),
    };
    for (const std::u16string& escaped : cases) {
        SCOPED_TRACE(escaped.size());
        SimPlatform platform;
        std::u16string extraArguments = escaped;
        EXPECT_EQ(DecodeExtraArguments(platform, extraArguments), kEPointer);
        EXPECT_EQ(extraArguments.size(), 2085u);
        EXPECT_EQ(std::count(extraArguments.begin(), extraArguments.end(), u'\0'), 0);
    }
}

TEST(UrlUnescapeToString, PassesTheCapacityAndNoFlags) {
    // A platform that records what it is given and decodes nothing.
    class Recorder : public SimPlatform {
      public:
        std::uint32_t UrlUnescapeW(const char16_t* url, char16_t* unescaped, std::uint32_t* size,
                                   std::uint32_t flags) override {
            seenSize = *size;
            seenFlags = flags;
            seenUrl = url;
            unescaped[0] = u'z';
            unescaped[1] = 0;
            *size = 1;
            return 0;
        }
        std::uint32_t seenSize = 0;
        std::uint32_t seenFlags = 99;
        std::u16string seenUrl;
    } platform;
    std::u16string destination = u"old";
    EXPECT_EQ(UrlUnescapeToString(platform, u"a%41", destination), kSuccess);
    EXPECT_EQ(platform.seenSize, 2085u);
    EXPECT_EQ(platform.seenFlags, 0u);
    EXPECT_EQ(platform.seenUrl, u"a%41");
    EXPECT_EQ(destination, u"z");
}

TEST(UrlUnescapeToString, LeavesNoZeroUnitWhenThePlatformWroteSomeBeforeFailing) {
    // A platform that writes a partial text and its terminator before it reports that the buffer is too small.
    class PartialWriter : public SimPlatform {
      public:
        std::uint32_t UrlUnescapeW(const char16_t*, char16_t* unescaped, std::uint32_t* size, std::uint32_t) override {
            std::fill(unescaped, unescaped + *size, u'\0');
            unescaped[0] = u'a';
            *size = 4000;
            return 0x80004003u;
        }
    } platform;
    std::u16string destination;
    EXPECT_EQ(UrlUnescapeToString(platform, u"long", destination), kEPointer);
    ASSERT_EQ(destination.size(), 2085u);
    EXPECT_EQ(destination[0], u'a');
    EXPECT_EQ(std::count(destination.begin(), destination.end(), u'\0'), 0);
}

} // namespace
