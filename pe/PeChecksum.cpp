// The PE image checksum.
#include "pe/PeChecksum.h"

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

void PeChecksumAccumulator::Add(const std::uint8_t* data, std::size_t size) {
    // The same sum as ComputePeChecksum's, a piece at a time: whole words in a loop the compiler can vectorise, a
    // byte at an odd offset as the high byte of its word, and the checksum field's bytes taken out again.
    const std::uint64_t start = offset_;
    std::size_t i = 0;
    if (size != 0 && start % 2 == 1) {
        sum_ += static_cast<std::uint64_t>(data[0]) << 8;
        i = 1;
    }
    std::uint64_t words = 0;
    for (; i + 1 < size; i += 2) {
        words += static_cast<std::uint32_t>(data[i]) | static_cast<std::uint32_t>(data[i + 1]) << 8;
    }
    sum_ += words;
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
