// A tag in a URL: the one argument of its exact name, and its value decoded as a form sends it.
#include <gtest/gtest.h>

#include <string>

#include "stamping/Stamping.h"

namespace {

// One query and its expected outcome: found is 1 only when the name appeared exactly once, and
// value is then the raw, undecoded text after the first '='.
struct QueryCase {
    const char* query;
    ZelvorStatus status;
    int found;
    const char* value;
};

// The name is matched byte for byte and case-sensitively. "%74ag" is not decoded before matching,
// and "tags" or "atag" do not match. A second match fails even when it differs only in case or
// repeats the same value. An argument that matches only when case is ignored gives the misspelled
// status. A bare "tag" or "tag=" counts as found with an empty value, and "tag=a=b" splits at its
// first '='.
TEST(QueryArgument, TakesTheOneArgumentOfItsExactNameAndRefusesAnyOther) {
    const QueryCase cases[] = {
        {"tag=brand%3DZLVR", ZELVOR_OK, 1, "brand%3DZLVR"},
        {"a=1&tag=x&b=2", ZELVOR_OK, 1, "x"},
        {"tag=", ZELVOR_OK, 1, ""},
        {"tag", ZELVOR_OK, 1, ""},
        {"tag=a=b", ZELVOR_OK, 1, "a=b"},
        {"", ZELVOR_OK, 0, ""},
        {"tags=x&atag=y&ta=z", ZELVOR_OK, 0, ""},
        {"%74ag=x", ZELVOR_OK, 0, ""},
        {"&&tag=x&&", ZELVOR_OK, 1, "x"},
        {"TAG=evil&tag=good", ZELVOR_QUERY_REPEATED_TAG, 0, ""},
        {"tag=good&TAG=evil", ZELVOR_QUERY_REPEATED_TAG, 0, ""},
        {"tag=a&tag=b", ZELVOR_QUERY_REPEATED_TAG, 0, ""},
        {"tag=a&tag=a", ZELVOR_QUERY_REPEATED_TAG, 0, ""},
        {"tag&tag", ZELVOR_QUERY_REPEATED_TAG, 0, ""},
        {"Tag=x", ZELVOR_QUERY_TAG_MISSPELLED, 0, ""},
        {"x=1&tAG=y", ZELVOR_QUERY_TAG_MISSPELLED, 0, ""},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string query = c.query;
        // value, length and found start as sentinels (null, 99, -1), so each row proves the call
        // writes `found` on every path, including the failing ones where it must end as 0.
        const char* value = nullptr;
        std::size_t length = 99;
        int found = -1;
        EXPECT_EQ(zelvor_query_argument(query.data(), query.size(), "tag", 3, &value, &length, &found), c.status);
        EXPECT_EQ(found, c.found);
        // value and length are read only when found is set, so their contents are left unchecked
        // after a refusal.
        EXPECT_EQ(found ? std::string(value, length) : std::string(), c.value);
    }
}

// The length bounds the scan: the second "tag" in the buffer lies past it and must not be seen as
// a repeat.
TEST(QueryArgument, ReadsNothingPastTheQuery) {
    // The query is the first 5 bytes; the rest would name the tag again.
    const std::string buffer = "tag=x&tag=y";
    const char* value = nullptr;
    std::size_t length = 0;
    int found = 0;
    // Five bytes cover "tag=x" and nothing more.
    EXPECT_EQ(zelvor_query_argument(buffer.data(), 5, "tag", 3, &value, &length, &found), ZELVOR_OK);
    EXPECT_EQ(std::string(value, length), "x");
    // Eight bytes cover "tag=x&ta". The partial "ta" is a different name, so this is still one tag
    // and no repeat.
    EXPECT_EQ(zelvor_query_argument(buffer.data(), 8, "tag", 3, &value, &length, &found), ZELVOR_OK);
    // A null query of length 0 is accepted as empty and reports nothing found.
    EXPECT_EQ(zelvor_query_argument(nullptr, 0, "tag", 3, &value, &length, &found), ZELVOR_OK);
    EXPECT_EQ(found, 0);
}

// badOffset is the offset of the '%' that starts the refused escape, checked only on failure.
struct FormCase {
    const char* encoded;
    ZelvorStatus status;
    std::string decoded;
    std::size_t badOffset;
};

// Hex digits of either case decode, '+' becomes a space, "%00" yields a real zero byte, and
// escapes are decoded only once, so "%2541" gives "%41". A '%' with fewer than two hex digits
// after it fails at its own offset. For example, "ok%20then%zz" fails at 9, the second '%'.
TEST(FormDecode, DecodesPercentEscapesAndPlusAndRefusesALoneEscape) {
    const FormCase cases[] = {
        {"brand%3DZLVR%26lang%3Den", ZELVOR_OK, "brand=ZLVR&lang=en", 0},
        {"a+b%2Bc", ZELVOR_OK, "a b+c", 0},
        {"%e9%C3%A9", ZELVOR_OK, "\xE9\xC3\xA9", 0},
        {"%00", ZELVOR_OK, std::string(1, '\0'), 0},
        {"", ZELVOR_OK, "", 0},
        {"{ESC}%2541", ZELVOR_OK, "{ESC}%41", 0},
        {"abc%", ZELVOR_TAG_BAD_ESCAPE, "", 3},
        {"abc%4", ZELVOR_TAG_BAD_ESCAPE, "", 3},
        {"%4g", ZELVOR_TAG_BAD_ESCAPE, "", 0},
        {"ok%20then%zz", ZELVOR_TAG_BAD_ESCAPE, "", 9},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.encoded);
        const std::string encoded = c.encoded;
        // One byte longer than the input and filled with 0xAA. The decoded text is never longer
        // than the encoded text, so the last byte must survive every call.
        std::string out(encoded.size() + 1, '\xAA');
        std::size_t length = 77;
        // Both outputs start at 77, so a failure must really reset the length to 0 and set the
        // offset, not leave them untouched.
        std::size_t bad = 77;
        EXPECT_EQ(zelvor_form_decode(encoded.data(), encoded.size(), &out[0], &length, &bad), c.status);
        if (c.status == ZELVOR_OK) {
            EXPECT_EQ(out.substr(0, length), c.decoded);
        } else {
            EXPECT_EQ(bad, c.badOffset);
            EXPECT_EQ(length, 0u);
        }
        EXPECT_EQ(out.back(), '\xAA') << "wrote past the text's length";
    }
}

} // namespace
