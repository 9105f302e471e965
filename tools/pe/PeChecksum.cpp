// The PE image checksum.
#include "tools/pe/PeChecksum.h"

std::uint32_t ComputePeChecksum(const std::uint8_t* data, std::size_t size, std::size_t checksumOffset) {
    const auto byteAt = [&](std::size_t offset) -> std::uint32_t {
        const bool inField = offset >= checksumOffset && offset - checksumOffset < 4;
        return offset < size && !inField ? data[offset] : 0;
    };
    std::uint64_t sum = 0;
    for (std::size_t offset = 0; offset < size; offset += 2) {
        sum += byteAt(offset) | byteAt(offset + 1) << 8;
        // A sum with end-around carry does not depend on when it is folded; folding here keeps it in range.
        if (sum > 0xFFFFFFFFu) {
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
    }
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint32_t>(sum + size);
}
