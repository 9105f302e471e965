// Text helpers and the buffer capacities that several layers share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tagrule/ChildLineBounds.h" // kPathCapacity, kCommandLineCapacity, LiteralLength

// The platform's path buffers (MAX_PATH): module and current-directory paths, the temporary path, the paths of
// the files extraction writes. A path that needs all 260 units does not fit.
constexpr std::uint32_t kPlatformPathCapacity = 260;

// Units before the terminating zero of `text`.
inline std::size_t TextLength(const char16_t* text) {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}
