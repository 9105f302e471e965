// Message-template expansion (%n!s!, %n!x!, %n!d!) and the capacity rule for composed texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"
#include "platform/ResultCode.h"
#include "platform/Text.h"

// Expands `source` with the inserts into `buffer` (capacity in units, terminator included) through
// FormatMessageW with FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY. Returns the number of
// units stored without the terminator; 0 when the expansion failed, an output that does not fit included.
std::uint32_t ExpandTemplate(Platform& platform, const char16_t* source, const TemplateInsert* inserts,
                             std::size_t insertCount, char16_t* buffer, std::uint32_t capacity);

// The capacity rule: succeeds only when the expansion succeeds with a length of 1 to capacity - 2.
// Returns 0, or `failure` (161 for paths, 13 for command lines).
ResultCode ComposeText(Platform& platform, const char16_t* source, const TemplateInsert* inserts,
                       std::size_t insertCount, char16_t* buffer, std::uint32_t capacity, ResultCode failure);

inline TemplateInsert TextInsert(const char16_t* text) { return TemplateInsert{text, 0}; }
inline TemplateInsert NumberInsert(std::uint32_t number) { return TemplateInsert{nullptr, number}; }
