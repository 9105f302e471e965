// sources: platform/ExpandTemplate.cpp tests/sim/SimPlatform.cpp stamping/EscapedText.cpp
// Fuzzes the simulated FormatMessageW and UrlUnescapeW against small models of the forms the stub relies on,
// and ComposeText's capacity rule on top: output buffers are exactly the given size, so a write past it shows.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/ExpandTemplate.h"
#include "stamping/EscapedText.h"
#include "tests/sim/SimPlatform.h"

namespace {

constexpr std::uint32_t kFlags = win32::kFormatMessageFromString | win32::kFormatMessageArgumentArray;
constexpr std::uint32_t kEPointerValue = 0x80004003u;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Text of up to `maxLength` bytes, each byte one UTF-16 unit; a zero byte (the terminator) becomes `zero`.
std::u16string Widened(FuzzedDataProvider& input, std::size_t maxLength, char16_t zero) {
    const std::string bytes = input.ConsumeRandomLengthString(maxLength);
    std::u16string text;
    for (const char byte : bytes) {
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(byte));
        text += unit == 0 ? zero : unit;
    }
    return text;
}

std::u16string Hex(std::uint32_t value) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), u"0123456789abcdef"[value % 16]);
        value /= 16;
    } while (value != 0);
    return digits;
}

std::u16string Decimal(std::uint32_t value) {
    const auto is = static_cast<std::int32_t>(value);
    std::uint32_t magnitude = is < 0 ? 0u - value : value;
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    return is < 0 ? u"-" + digits : digits;
}

// Inserts kept alive in exactly sized arrays, so that a read past a terminator shows.
struct Inserts {
    std::vector<std::unique_ptr<char16_t[]>> texts;
    std::vector<std::u16string> values;
    std::vector<TemplateInsert> list;

    void Add(FuzzedDataProvider& input) {
        if (input.ConsumeBool()) {
            const std::u16string text = Widened(input, 40, u'%');
            texts.emplace_back(new char16_t[text.size() + 1]);
            std::copy(text.begin(), text.end(), texts.back().get());
            texts.back()[text.size()] = 0;
            values.push_back(text);
            list.push_back(TextInsert(texts.back().get()));
        } else {
            values.emplace_back();
            list.push_back(NumberInsert(input.ConsumeIntegral<std::uint32_t>()));
        }
    }
};

std::unique_ptr<char16_t[]> Terminated(const std::u16string& text) {
    std::unique_ptr<char16_t[]> copy(new char16_t[text.size() + 1]);
    std::copy(text.begin(), text.end(), copy.get());
    copy[text.size()] = 0;
    return copy;
}

// A template of literal runs (no '%') and the three insert forms, each naming an insert of its kind; the
// model gives the expected expansion alongside.
void StructuredFormat(FuzzedDataProvider& input) {
    Inserts inserts;
    const int count = input.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < count; ++i) {
        inserts.Add(input);
    }
    const auto capacity = input.ConsumeIntegralInRange<std::uint32_t>(0, 300);
    std::u16string source;
    std::u16string expected;
    const int pieces = input.ConsumeIntegralInRange(0, 16);
    for (int i = 0; i < pieces; ++i) {
        if (count == 0 || input.ConsumeBool()) {
            std::u16string literal = Widened(input, 20, u'z');
            for (char16_t& unit : literal) {
                if (unit == u'%') {
                    unit = u'!'; // a '!' outside an insert form is an ordinary character
                }
            }
            source += literal;
            expected += literal;
            continue;
        }
        const int n = input.ConsumeIntegralInRange(1, count);
        const TemplateInsert& insert = inserts.list[static_cast<std::size_t>(n) - 1];
        const std::u16string number = Decimal(static_cast<std::uint32_t>(n));
        if (insert.text != nullptr) {
            source += u"%" + number + u"!s!";
            expected += inserts.values[static_cast<std::size_t>(n) - 1];
        } else if (input.ConsumeBool()) {
            source += u"%" + number + u"!x!";
            expected += Hex(insert.number);
        } else {
            source += u"%" + number + u"!d!";
            expected += Decimal(insert.number);
        }
    }
    const auto terminatedSource = Terminated(source);

    SimPlatform platform;
    std::unique_ptr<char16_t[]> buffer(new char16_t[capacity]);
    const std::uint32_t length = platform.FormatMessageW(kFlags, terminatedSource.get(), buffer.get(), capacity,
                                                         inserts.list.data(), inserts.list.size());
    if (expected.empty() || expected.size() + 1 > capacity) {
        Check(length == 0);
    } else {
        Check(length == expected.size());
        Check(std::u16string(buffer.get(), length) == expected && buffer[length] == 0);
    }

    std::unique_ptr<char16_t[]> composed(new char16_t[capacity]);
    const ResultCode result = ComposeText(platform, terminatedSource.get(), inserts.list.data(), inserts.list.size(),
                                          composed.get(), capacity, kErrorBadPathname);
    const bool fits = !expected.empty() && capacity >= 2 && expected.size() <= capacity - 2;
    Check(Value(result) == (fits ? 0u : Value(kErrorBadPathname)));
    if (fits) {
        Check(std::u16string(composed.get()) == expected);
    }
}

// Any template at all: never a write past the size, and the result is 0 or the length stored.
void RawFormat(FuzzedDataProvider& input) {
    Inserts inserts;
    const int count = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i) {
        inserts.Add(input);
    }
    const auto capacity = input.ConsumeIntegralInRange<std::uint32_t>(0, 200);
    const std::u16string source = Widened(input, 200, u'1');
    const auto terminatedSource = Terminated(source);
    SimPlatform platform;
    std::unique_ptr<char16_t[]> buffer(new char16_t[capacity]);
    const std::uint32_t length = platform.FormatMessageW(kFlags, terminatedSource.get(), buffer.get(), capacity,
                                                         inserts.list.data(), inserts.list.size());
    if (length != 0) {
        Check(length < capacity && buffer[length] == 0);
        Check(std::u16string(buffer.get()).size() == length);
    }
    if (source.find(u'%') == std::u16string::npos) {
        Check(length == (source.empty() || source.size() + 1 > capacity ? 0 : source.size()));
    }
}

// Each "%" and two hexadecimal digits becomes one unit; everything else, "#", "?", "+" and a lone "%"
// included, is copied.
void Unescape(FuzzedDataProvider& input) {
    const auto capacity = input.ConsumeIntegralInRange<std::uint32_t>(0, 2100);
    const std::u16string source = Widened(input, 4096, u'%');
    // The one decoder of escaped text is the model; the contract tests hold it to the real platform's.
    std::u16string expected(source);
    expected.resize(UrlUnescape(source.data(), source.size(), &expected[0]));
    const auto terminatedSource = Terminated(source);
    SimPlatform platform;
    std::unique_ptr<char16_t[]> buffer(new char16_t[capacity]);
    std::uint32_t size = capacity;
    const std::uint32_t result = platform.UrlUnescapeW(terminatedSource.get(), buffer.get(), &size, 0);
    if (expected.size() + 1 <= capacity) {
        Check(result == 0 && size == expected.size());
        Check(std::u16string(buffer.get(), size) == expected && buffer[size] == 0);
    } else {
        Check(result == kEPointerValue);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
        StructuredFormat(input);
        break;
    case 1:
        RawFormat(input);
        break;
    default:
        Unescape(input);
        break;
    }
    return 0;
}
