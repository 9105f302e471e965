// Texts for the inspection tool's output: UTF-16 and 8-bit text as quoted, escaped UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The text in double quotes as UTF-8; a quote, a backslash, control characters and unpaired surrogates escaped
// (\", \\, \n, \r, \t, \xNN, \uNNNN).
std::string QuoteText(const std::u16string& text);
// 8-bit text in double quotes: printable ASCII as is, every other byte as \xNN.
std::string QuoteBytes(const std::uint8_t* data, std::size_t size);
