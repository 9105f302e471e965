// The children's command lines as far as they bound an install tag's text: the buffers the stub composes them in,
// and the longest line a text reaches. The stub composes from these; the tag rule's length limit follows from them.
#pragma once

#include <cstddef>
#include <cstdint>

// Path buffers the stub composes hold 261 units; the child command line one buffer of 2084.
constexpr std::uint32_t kPathCapacity = 261;
constexpr std::uint32_t kCommandLineCapacity = 2084;

// The length of a string literal or a filled array, without its terminator, known at compile time.
template <typename Unit, std::size_t Size> constexpr std::size_t LiteralLength(const Unit (&)[Size]) {
    return Size - 1;
}

// The trampoline line with extra arguments: the work directory (%1), the text (%2) and the interface switch (%3).
constexpr char16_t kTrampolineLineWithExtra[] = u"-trampoline -t \"%1!s!\" -extra %2!s!%3!s!";
constexpr std::size_t kTrampolineInserts = 3;
constexpr std::size_t kInsertLength = LiteralLength(u"%1!s!");
// The interface switches the updater's lines end with; "-minimum_ui" is the longer.
constexpr char16_t kHiddenSwitch[] = u" -hidden";
constexpr char16_t kMinimumUiSwitch[] = u" -minimum_ui";
static_assert(LiteralLength(kMinimumUiSwitch) >= LiteralLength(kHiddenSwitch), "the longer interface switch");

// The longest decoded text a stamper lets through, so that every child line the stub composes from it fits its
// buffer whatever the work directory: the trampoline line is the longest, with a work directory of up to
// kPathCapacity - 2 characters and the line's expansion at most kCommandLineCapacity - 2 characters
// (stub/ChildCommandLines.cpp checks that no other line is longer).
constexpr std::size_t kTrampolineFixedLength =
    LiteralLength(kTrampolineLineWithExtra) - kTrampolineInserts * kInsertLength + LiteralLength(kMinimumUiSwitch);
constexpr std::size_t kTagTextLimit = (kCommandLineCapacity - 2) - kTrampolineFixedLength - (kPathCapacity - 2);
