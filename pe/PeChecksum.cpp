// The PE image checksum.
#include "pe/PeChecksum.h"

#include <cstring>

std::uint32_t ComputePeChecksum(const std::uint8_t* data, std::size_t size, std::size_t checksumOffset) {
    // Below 2^48 bytes the plain sum fits 64 bits, and a sum with end-around carry does not depend on when it is
    // folded: sum everything, take the field's bytes out again, fold once at the end.
    std::uint64_t sum = 0;
    std::size_t offset = 0;
    for (; offset + 1 < size; offset += 2) {
        sum += static_cast<std::uint32_t>(data[offset]) | static_cast<std::uint32_t>(data[offset + 1]) << 8;
    }
    if (offset < size) {
        sum += data[offset];
    }
    for (std::size_t field = checksumOffset; field < size && field - checksumOffset < 4; ++field) {
        sum -= static_cast<std::uint64_t>(data[field]) << (field % 2 * 8);
    }
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint32_t>(sum + size);
}

namespace {

// The sum of `words` 16-bit little-endian words. A block of at most 65536 words sums to less than 2^32, so each block
// is summed in 32 bits, which the compiler spreads over vector lanes, and only the blocks' sums need 64 bits.
std::uint64_t SumWords(const std::uint8_t* data, std::size_t words) {
    constexpr std::size_t kBlockWords = 65536;
    std::uint64_t sum = 0;
    while (words > 0) {
        const std::size_t count = words < kBlockWords ? words : kBlockWords;
        std::uint32_t block = 0;
        for (std::size_t i = 0; i < count; ++i) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            std::uint16_t word;
            std::memcpy(&word, data + 2 * i, sizeof word); // one load, in the file's byte order already
            block += word;
#else
            block += static_cast<std::uint32_t>(data[2 * i]) | static_cast<std::uint32_t>(data[2 * i + 1]) << 8;
#endif
        }
        sum += block;
        data += 2 * count;
        words -= count;
    }
    return sum;
}

} // namespace

void PeChecksumAccumulator::Add(const std::uint8_t* data, std::size_t size) {
    // The same sum as ComputePeChecksum's, a piece at a time: a byte at an odd offset as the high byte of its word,
    // the whole words after it, an odd last byte as a low byte, and the checksum field's bytes taken out again.
    const std::uint64_t start = offset_;
    std::size_t i = 0;
    if (size != 0 && start % 2 == 1) {
        sum_ += static_cast<std::uint64_t>(data[0]) << 8;
        i = 1;
    }
    const std::size_t words = (size - i) / 2;
    sum_ += SumWords(data + i, words);
    i += 2 * words;
    if (i < size) {
        sum_ += data[i];
    }
    offset_ = start + size;
    for (std::uint64_t field = checksumOffset_; field - checksumOffset_ < 4; ++field) {
        if (field >= start && field < offset_) {
            sum_ -= static_cast<std::uint64_t>(data[field - start]) << (field % 2 * 8);
        }
    }
}

std::uint32_t PeChecksumAccumulator::Finish() const {
    std::uint64_t sum = sum_;
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint32_t>(sum + offset_);
}
