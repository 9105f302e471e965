// Text helpers and the buffer capacities that several layers share.
#pragma once

#include <cstddef>
#include <cstdint>

// The platform's path buffers (MAX_PATH): module and current-directory paths, the temporary path, the paths of
// the files extraction writes. A path that needs all 260 units does not fit.
constexpr std::uint32_t kPlatformPathCapacity = 260;
// Path buffers the stub composes hold 261 units; the child command line one buffer of 2084.
constexpr std::uint32_t kPathCapacity = 261;
constexpr std::uint32_t kCommandLineCapacity = 2084;

// Units before the terminating zero of `text`.
inline std::size_t TextLength(const char16_t* text) {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

// The length of a string literal or a filled array, without its terminator, known at compile time.
template <typename Unit, std::size_t Size>
constexpr std::size_t LiteralLength(const Unit (&)[Size]) {
    return Size - 1;
}
