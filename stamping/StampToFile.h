// The stamping plan executed into a file: the unchanged bytes copied from the signed file, the changed ones
// written, in one pass, so that a file system that shares extents shares the copied ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stamping/Stamping.h"

// The file the plan is written into, at its end unless said otherwise. The tools implement it with
// copy_file_range and pwrite on an exclusive temporary file.
class StampOutput {
  public:
    // Appends `length` bytes of the signed file from `sourceOffset`.
    virtual bool CopyFrom(std::uint64_t sourceOffset, std::uint64_t length) = 0;
    // Appends `length` bytes.
    virtual bool Write(const std::uint8_t* bytes, std::size_t length) = 0;
    // Writes `length` bytes over bytes already written at `offset`.
    virtual bool WriteAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) = 0;

  protected:
    ~StampOutput() = default;
};

// A file system that shares extents (XFS with reflink, Btrfs) shares whole blocks only, between offsets that are
// multiples of its block size; a copy between any other offsets copies the bytes. 64 KiB is a multiple of every
// block size these file systems use on this platform.
constexpr std::uint64_t kShareableBlock = 65536;

// Writes the stamped file into `output`: the signed file's bytes up to the last kShareableBlock boundary before the
// first piece that moves (zelvor_stamp_unmoved_end) in one copy from offset 0, the changed fields among them written
// over the copy, then every piece after it in order. Nothing is read back. False when a step of `output` fails.
bool StampToFile(const ZelvorStampPlan& plan, std::uint64_t inputSize, StampOutput& output);
