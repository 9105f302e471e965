// Copying an input's bytes into an output (OutputFile::CopyFrom) whatever the kernel's copy does: copy all, copy
// short, refuse from the first byte or part way through, fail; with the bytes summed for a checksum and without; at
// offsets that are not page-aligned. And packing a payload file that changes while it is copied.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "payload/PayloadRecord.h"
#include "pe/PeChecksum.h"
#include "tests/support/TempFolder.h"
#include "tools/cli/ToolFiles.h"
#include "tools/pack/PackPayload.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the kernel's copy stand-in does: copies at most `callLimit` bytes a call (0: as many as asked); once
// `refuseAfter` bytes are copied (a call that would pass that point copies up to it), fails with `error`;
// `beforeFirstCall` runs once before the first call copies anything.
struct KernelBehaviour {
    std::size_t callLimit = 0;
    std::uint64_t refuseAfter = UINT64_MAX;
    int error = 0;
    void (*beforeFirstCall)() = nullptr;
    std::uint64_t copied = 0;
    int calls = 0;
};
KernelBehaviour kernel;

ssize_t StandInCopy(int inputFd, off_t* inputOffset, int outputFd, off_t* outputOffset, std::size_t length,
                    unsigned flags) {
    if (kernel.calls++ == 0 && kernel.beforeFirstCall != nullptr) {
        kernel.beforeFirstCall();
    }
    if (kernel.copied >= kernel.refuseAfter) {
        errno = kernel.error;
        return -1;
    }
    if (kernel.callLimit != 0 && length > kernel.callLimit) {
        length = kernel.callLimit;
    }
    if (length > kernel.refuseAfter - kernel.copied) {
        length = static_cast<std::size_t>(kernel.refuseAfter - kernel.copied);
    }
    const ssize_t done = ::copy_file_range(inputFd, inputOffset, outputFd, outputOffset, length, flags);
    if (done > 0) {
        kernel.copied += static_cast<std::uint64_t>(done);
    }
    return done;
}

Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 167 + (i >> 11));
    }
    return bytes;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// A head that leaves the copy's first byte at an odd offset of the output, 77 bytes in, and a checksum field in it.
const Bytes kHead = Pattern(77);
constexpr std::size_t kField = 0x40;
// The input's range: from an offset that is neither page- nor word-aligned, across several pieces of 256 KiB and
// ending inside one.
constexpr std::uint64_t kOffset = 4095;
constexpr std::uint64_t kSize = 3 * (256u << 10) + 5;

struct CopyRow {
    const char* name;
    std::size_t callLimit;
    std::uint64_t refuseAfter;
    int error;
};

// The output holds the head and the input's range whatever the kernel did, and a checksum summed on the way is the
// whole output's.
TEST(OutputFileCopyFrom, CopiesEveryByteWhateverTheKernelDoes) {
    const CopyRow rows[] = {
        {"the kernel copies everything", 0, UINT64_MAX, 0},
        {"the kernel copies 4097 bytes a call", 4097, UINT64_MAX, 0},
        {"the kernel refuses from the first byte (EXDEV)", 0, 0, EXDEV},
        {"the kernel refuses part way through a piece (EINVAL)", 0, 300001, EINVAL},
        {"the kernel refuses at a piece's end (EOPNOTSUPP)", 0, 256u << 10, EOPNOTSUPP},
        {"the kernel copies short, then refuses (ENOSYS)", 65537, 200000, ENOSYS},
    };
    TempFolder folder("zelvor-kernel-copy");
    const Bytes input = Pattern(kOffset + kSize + 100);
    WriteFile(folder / "in.bin", input);
    Bytes expected = kHead;
    expected.insert(expected.end(), input.begin() + kOffset, input.begin() + kOffset + kSize);
    for (const CopyRow& row : rows) {
        for (const bool summed : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (summed ? ", summed" : ", not summed"));
            kernel = KernelBehaviour{row.callLimit, row.refuseAfter, row.error};
            InputFile in;
            FileFault fault;
            ASSERT_TRUE(OpenInputFile(folder / "in.bin", kToolFileSizeLimit, "cannot read", in, fault));
            PeChecksumAccumulator checksum(kField);
            OutputFile output;
            ASSERT_TRUE(output.Create(folder / "out.bin", fault)) << fault.reason;
            output.CopyWith(StandInCopy);
            output.SumAppendedBytes(summed ? &checksum : nullptr);
            ASSERT_TRUE(output.Write(kHead.data(), kHead.size(), fault)) << fault.reason;
            ASSERT_TRUE(output.CopyFrom(in, folder / "in.bin", kOffset, kSize, fault)) << fault.reason;
            Bytes written(expected.size() + 1);
            ASSERT_EQ(::pread(output.Descriptor(), written.data(), written.size(), 0),
                      static_cast<ssize_t>(expected.size()));
            written.pop_back();
            EXPECT_TRUE(written == expected) << "the output differs from the head and the input's range";
            if (summed) {
                EXPECT_EQ(checksum.Finish(), ComputePeChecksum(written.data(), written.size(), kField));
            }
            // Summed bytes pass through the process anyway and are written from their read: the kernel is not asked.
            EXPECT_EQ(kernel.copied, summed ? 0 : std::min<std::uint64_t>(kSize, row.refuseAfter))
                << "what the kernel copied";
        }
    }
}

// A kernel copy that finds the input at its end, or fails otherwise, fails the copy with the reason.
TEST(OutputFileCopyFrom, FailsWhereTheInputEndsEarlyOrTheKernelFails) {
    const struct {
        const char* name;
        std::uint64_t inputSize; // shorter than the range: the kernel copies what is there, then nothing
        int error;
        const char* reason;
    } rows[] = {
        {"the input ends inside the range", kOffset + 300000, 0, "the file ended early"},
        {"the kernel fails with EIO", kOffset + kSize, EIO, "Input/output error"},
    };
    TempFolder folder("zelvor-kernel-copy");
    for (const auto& row : rows) {
        for (const bool summed : {false, true}) {
            if (summed && row.error != 0) {
                continue; // summed bytes are read and written, never copied by the kernel
            }
            SCOPED_TRACE(std::string(row.name) + (summed ? ", summed" : ", not summed"));
            WriteFile(folder / "in.bin", Pattern(kOffset + kSize));
            kernel = KernelBehaviour{};
            if (row.error != 0) {
                kernel.refuseAfter = 100000;
                kernel.error = row.error;
            }
            InputFile in;
            FileFault fault;
            ASSERT_TRUE(OpenInputFile(folder / "in.bin", kToolFileSizeLimit, "cannot read", in, fault));
            if (row.inputSize < kOffset + kSize) {
                ASSERT_EQ(::truncate((folder / "in.bin").c_str(), static_cast<off_t>(row.inputSize)), 0);
            }
            PeChecksumAccumulator checksum(kField);
            OutputFile output;
            ASSERT_TRUE(output.Create(folder / "out.bin", fault)) << fault.reason;
            output.CopyWith(StandInCopy);
            output.SumAppendedBytes(summed ? &checksum : nullptr);
            EXPECT_FALSE(output.CopyFrom(in, folder / "in.bin", kOffset, kSize, fault));
            EXPECT_NE(fault.reason.find(row.reason), std::string::npos) << fault.reason;
        }
    }
}

std::string changingPath;

// Another release of the file written over it, the same size, past a coarse clock's tick.
void RewriteChangingFile() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Bytes next = Pattern(kSize);
    next[1000] ^= 0xFF;
    WriteFile(changingPath, next);
}

// A file written while it is copied would leave a record of neither version: packing refuses a file changed while it
// was copied (here, written over while the kernel copies it).
TEST(WritePayloadRecordTo, FailsWhenTheFileChangesWhileItIsCopied) {
    TempFolder folder("zelvor-kernel-copy");
    changingPath = folder / "file.bin";
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "written while it is copied" : "left alone");
        WriteFile(changingPath, Pattern(kSize));
        kernel = KernelBehaviour{};
        kernel.beforeFirstCall = changed ? RewriteChangingFile : nullptr;
        const PayloadFile file{PayloadEntry("data\\file.bin", changingPath), kSize, kFixedTimeStamp};
        FileFault fault;
        OutputFile output;
        ASSERT_TRUE(output.Create(folder / "out.bin", fault)) << fault.reason;
        output.CopyWith(StandInCopy);
        const bool written = WritePayloadRecordTo(output, file, fault);
        EXPECT_EQ(written, !changed) << fault.reason;
        if (changed) {
            EXPECT_EQ(fault.what, "cannot read a payload file");
            EXPECT_NE(fault.reason.find("the file changed while it was read"), std::string::npos) << fault.reason;
        }
    }
}

} // namespace
