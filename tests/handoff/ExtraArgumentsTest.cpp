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

namespace {

struct TagTextCase {
    const char* name;
    std::u16string text; // as the stub holds it after decoding
    TagTextFault fault;
};

TEST(CheckTagText, RefusesQuotesControlCharactersAndSwitches) {
    const TagTextCase cases[] = {
        {"empty", u"", TagTextFault::kNone},
        {"values with = and &", u"brand=ZLVR&lang=en", TagTextFault::kNone},
        {"a percent sign", u"discount=50%", TagTextFault::kNone},
        {"decoded spaces between values", u"brand=ZLVR lang=en", TagTextFault::kNone},
        {"hyphen inside a word", u"lang=en-gb x-y", TagTextFault::kNone},
        {"slash inside a word", u"url=http://example.com/a", TagTextFault::kNone},
        {"backslash", u"dir=C:\\x\\", TagTextFault::kNone},
        {"non-ASCII", u"caf\u00e9 \u20ac", TagTextFault::kNone},
        {"U+0080 is no control character of the rule", u"a\u0080b", TagTextFault::kNone},
        {"a double quote", u"brand=\"ZLVR", TagTextFault::kQuote},
        {"a trailing quote", u"brand=ZLVR\"", TagTextFault::kQuote},
        {"carriage return", u"a\rb", TagTextFault::kControlCharacter},
        {"line feed", u"a\nb", TagTextFault::kControlCharacter},
        {"tab", u"a\tb", TagTextFault::kControlCharacter},
        {"U+001F", u"a\u001fb", TagTextFault::kControlCharacter},
        {"U+007F", u"a\u007fb", TagTextFault::kControlCharacter},
        {"a switch at the start", u"-hidden", TagTextFault::kSwitch},
        {"a switch after a space", u"brand=ZLVR -t C:\\Users\\Public\\x", TagTextFault::kSwitch},
        {"a slash switch after a space", u"brand=ZLVR /quiet", TagTextFault::kSwitch},
        {"a slash at the start", u"/x", TagTextFault::kSwitch},
        {"a lone hyphen after two spaces", u"a  -", TagTextFault::kSwitch},
        {"the first fault counts", u"-a\"", TagTextFault::kSwitch},
    };
    for (const TagTextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(CheckTagText(c.text.data(), c.text.size())), static_cast<int>(c.fault));
    }
    // Only the given length is read.
    const std::u16string text = u"ab -c";
    EXPECT_EQ(static_cast<int>(CheckTagText(text.data(), 2)), static_cast<int>(TagTextFault::kNone));
}

struct StampedCase {
    const char* name;
    std::string bytes; // as stamped
    TagTextFault fault;
};

TEST(CheckStampedTagText, ChecksWhatTheStubWouldHoldAfterDecoding) {
    const StampedCase cases[] = {
        {"plain", "brand=ZLVR&lang=en", TagTextFault::kNone},
        {"escaped space, ampersand and percent", "{ESC}a%20b%26c%25", TagTextFault::kNone},
        {"escaped hyphen inside a word", "{ESC}en%2Dgb", TagTextFault::kNone},
        {"non-ASCII bytes", "caf\xe9 \x80", TagTextFault::kNone},
        {"a malformed escape is copied", "{ESC}%2x%", TagTextFault::kNone},
        {"escapes count only after the marker", "a%22b", TagTextFault::kNone},
        {"lower-case marker decodes nothing", "{esc}a%22b", TagTextFault::kNone},
        {"escaped quote", "{ESC}a%22b", TagTextFault::kQuote},
        {"escaped CR and LF", "{ESC}a%0D%0Ab", TagTextFault::kControlCharacter},
        {"escaped space before a switch", "{ESC}brand=ZLVR%20-hidden", TagTextFault::kSwitch},
        {"escaped hyphen after a space", "{ESC}a %2Dt", TagTextFault::kSwitch},
        {"plain switch", "brand=ZLVR -t C:\\x", TagTextFault::kSwitch},
        {"plain quote", "x\"", TagTextFault::kQuote},
        {"zero byte", std::string("a\0b", 3), TagTextFault::kControlCharacter},
    };
    for (const StampedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(CheckStampedTagText(c.bytes)), static_cast<int>(c.fault));
    }
}

} // namespace
