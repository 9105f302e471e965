// The PE image checksum (the optional header's CheckSum field), as the loader and signing tools compute it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pe/PeLayout.h" // kPeChecksumField: the CheckSum field, from the PE signature

// The checksum of the `size` bytes of a whole image: the 16-bit little-endian words summed with end-around carry
// (an odd last byte counts as a word with a zero high byte), the four bytes at `checksumOffset` counted as zero,
// then the file's size added. `checksumOffset` + 4 must not exceed `size`; images of 4 GiB or more have no checksum.
std::uint32_t ComputePeChecksum(const std::uint8_t* data, std::size_t size, std::size_t checksumOffset);

// The same checksum over a file given in consecutive pieces of any size, so that a file need not be held whole.
class PeChecksumAccumulator {
  public:
    explicit PeChecksumAccumulator(std::uint64_t checksumOffset) : checksumOffset_(checksumOffset) {}
    // The next `size` bytes of the file.
    void Add(const std::uint8_t* data, std::size_t size);
    // The checksum of the bytes added so far, as ComputePeChecksum gives it for them.
    std::uint32_t Finish() const;

  private:
    std::uint64_t checksumOffset_;
    std::uint64_t offset_ = 0;
    std::uint64_t sum_ = 0;
};
