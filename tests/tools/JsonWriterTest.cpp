// The JSON writer of the tools' machine-readable pages: the escaping of hostile bytes and the document's shape.
#include <gtest/gtest.h>

#include <string>

#include "tools/cli/JsonWriter.h"

namespace {

std::string Quote(const std::string& bytes) {
    return JsonQuote(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Reads back a string literal as JsonQuote writes it (the escapes it uses, \u00NN only), one byte per character.
bool Unquote(const std::string& literal, std::string& bytes) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') {
        return false;
    }
    bytes.clear();
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '"' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            return false; // unescaped where JSON, or an ASCII document, does not allow it
        }
        if (c != '\\') {
            bytes += c;
            continue;
        }
        if (++i + 1 >= literal.size()) {
            return false; // a backslash just before the closing quote
        }
        switch (literal[i]) {
        case '"':
        case '\\':
            bytes += literal[i];
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'u':
            if (i + 4 >= literal.size() || literal.compare(i + 1, 2, "00") != 0) {
                return false;
            }
            bytes += static_cast<char>(std::stoi(literal.substr(i + 3, 2), nullptr, 16));
            i += 4;
            break;
        default:
            return false;
        }
    }
    return true;
}

TEST(JsonQuote, EscapesWhatWouldBreakTheDocumentOrATerminal) {
    const struct {
        std::string bytes;
        const char* literal;
    } cases[] = {
        {"brand=ZLVR&lang=en", R"("brand=ZLVR&lang=en")"},
        {"", R"("")"},
        {"a\"b", R"("a\"b")"},
        {"C:\\temp\\", R"("C:\\temp\\")"},
        {"line\r\nnext\tcol", R"("line\r\nnext\tcol")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x1b[31mred", R"("\u001b[31mred")"},
        {"\x7f", R"("\u007f")"},
        {"caf\xe9", R"("caf\u00e9")"},     // an ANSI byte: the code point of its value
        {"\xc3\xa9", R"("\u00c3\u00a9")"}, // UTF-8 is bytes too: each one a character
        {"</script>", R"("</script>")"},   // no HTML context: kept
        {"\xff\xfe", R"("\u00ff\u00fe")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(Quote(c.bytes), c.literal);
    }
}

TEST(JsonQuote, EveryByteReadsBackAndTheLiteralIsPrintableAscii) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        all += static_cast<char>(byte);
    }
    const std::string literal = Quote(all + all);
    std::string back;
    ASSERT_TRUE(Unquote(literal, back)) << literal;
    EXPECT_EQ(back, all + all);
}

TEST(JsonWriter, WritesNestedMembersIndentedAndEmptyOnesClosed) {
    JsonWriter json;
    json.BeginObject();
    json.Key("name");
    json.String("a\"b");
    json.Key("count");
    json.Number(18446744073709551615u);
    json.Key("items");
    json.BeginArray();
    json.Bool(true);
    json.Null();
    json.BeginObject();
    json.EndObject();
    json.BeginArray();
    json.EndArray();
    json.EndArray();
    json.Key("k\ney");
    json.Bool(false);
    json.EndObject();
    EXPECT_TRUE(json.Balanced());
    EXPECT_EQ(json.Text(), "{\n"
                           "  \"name\": \"a\\\"b\",\n"
                           "  \"count\": 18446744073709551615,\n"
                           "  \"items\": [\n"
                           "    true,\n"
                           "    null,\n"
                           "    {},\n"
                           "    []\n"
                           "  ],\n"
                           "  \"k\\ney\": false\n"
                           "}\n");
}

TEST(JsonWriter, BalancedOnlyWhenEverythingIsClosed) {
    JsonWriter open;
    open.BeginObject();
    EXPECT_FALSE(open.Balanced());
    open.Key("a");
    open.EndObject(); // the key never got its value
    EXPECT_FALSE(open.Balanced());

    JsonWriter scalar;
    scalar.Number(7);
    EXPECT_TRUE(scalar.Balanced());
    EXPECT_EQ(scalar.Text(), "7\n");
}

} // namespace
