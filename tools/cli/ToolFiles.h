// File steps the host tools share: inputs opened and measured before anything is read, outputs written through an
// exclusive temporary file in the output's folder and renamed into place, so that no failure leaves part of an output.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "pe/PeChecksum.h"

// The largest file a tool reads: a 32-bit stub cannot map more, and a file offset in a PE32 image is a 32-bit value
// that the install-tag reader takes as signed.
constexpr std::uint64_t kToolFileSizeLimit = 0x7FFFFFFFu;

// What failed, for "<tool>: <what>: <path>: <reason>".
struct FileFault {
    std::string what;
    std::string path;
    std::string reason;
};

// Owner of a file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    int Release();
    void Close();

  private:
    int fd_ = -1;
};

// What tells a file's bytes as they were when it was opened from any later change: the file (device and inode), its
// size, and its modification and change times to the nanosecond. Every write moves both times; a writer that puts
// the modification time back (rsync --inplace) still moves the change time, which no caller can set.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

// An input file, open for reading, known to be a regular file of at most its limit, and what fstat said of it then.
struct InputFile {
    UniqueFd fd;
    std::uint64_t size = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 0;
    FileIdentity identity;
};

// Opens `path` for reading and checks, before reading any byte, that it is a regular file (not a directory, a
// device or a pipe) of at most `sizeLimit` bytes. `what` names the step in the fault ("cannot read the template").
bool OpenInputFile(const std::string& path, std::uint64_t sizeLimit, const std::string& what, InputFile& file,
                   FileFault& fault);

// Checks on the open descriptor that `file` is still as OpenInputFile found it (FileIdentity). A file written,
// truncated or changed otherwise since is a fault "<what>: <path>: the file changed while it was read (its ...
// moved)" naming what moved; one no longer linked anywhere (removed, or replaced by a rename) says so.
bool CheckInputUnchanged(const InputFile& file, const std::string& path, const std::string& what, FileFault& fault);

// Checks that `path` (its last part not followed if it is a link) still names the file `file` was opened from: the
// same device and inode. For a file about to be replaced by a rename: the rename replaces whatever the path names.
bool CheckPathNamesInput(const InputFile& file, const std::string& path, const std::string& what, FileFault& fault);

// Reads exactly `size` bytes at `offset`; a short file is a fault.
bool ReadFileAt(const InputFile& file, const std::string& path, std::uint64_t offset, void* buffer, std::size_t size,
                FileFault& fault);

// Reads the whole (already measured) file.
bool ReadWholeInput(const InputFile& file, const std::string& path, std::vector<std::uint8_t>& bytes, FileFault& fault);

// Opens and reads a whole file of at most `sizeLimit` bytes.
bool ReadWholeFileChecked(const std::string& path, std::uint64_t sizeLimit, const std::string& what,
                          std::vector<std::uint8_t>& bytes, FileFault& fault);

// The file a path names once every symbolic link is resolved (for changing a file in place: the link stays a link
// and its target is changed). Fails when the path names nothing.
bool ResolveLinks(const std::string& path, std::string& resolved, FileFault& fault);

// Refuses, before any work, an output that exists and could not be replaced as asked: not a regular file (a
// directory), or a regular file without write permission for anyone (read-only). A missing output is fine.
bool CheckReplaceableOutput(const std::string& path, FileFault& fault);

// The output being written: a temporary file created in the output's folder with O_CREAT | O_EXCL | O_NOFOLLOW
// under a random name, so that nothing planted there is followed or reused. Commit gives it its mode and renames
// it over the output; until then the output is untouched, and a destroyed, uncommitted file is removed.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Create(const std::string& outputPath, FileFault& fault);
    // Gives the temporary file the owner and group of the file it replaces. Called before anything is written, so
    // that where this is not permitted (only root may give a file to another user, and an owner only to a group it
    // belongs to) the refusal comes before any byte is written; the temporary file is then removed with this object.
    bool KeepOwner(const InputFile& replaced, FileFault& fault);
    // Gives the temporary file exactly the extended attributes of the file it replaces (security.* and the ACL
    // among them where the file system keeps them): each one copied, and each one it got on creation that the
    // replaced file lacks (an ACL inherited from the folder) removed. Called after the last write, which would drop
    // security.capability. A fault names the attribute that could not be kept.
    bool KeepExtendedAttributes(const InputFile& replaced, FileFault& fault);
    // From now on, every byte Write and CopyFrom append is also added to `checksum` (CopyFrom then reads each piece
    // once, sums it and writes it from that read instead of copying inside the kernel); WriteAt's are not. Null
    // stops it.
    void SumAppendedBytes(PeChecksumAccumulator* checksum) { checksum_ = checksum; }
    // The kernel's copy between two files, as copy_file_range(2): the tests give one that copies short or refuses.
    using KernelCopyFunction = ssize_t (*)(int inputFd, off_t* inputOffset, int outputFd, off_t* outputOffset,
                                           std::size_t length, unsigned flags);
    void CopyWith(KernelCopyFunction copy) { kernelCopy_ = copy; }
    int Fd() const { return fd_.Get(); }
    bool Write(const void* data, std::size_t size, FileFault& fault);
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size, FileFault& fault);
    // Copies `size` bytes of `input` from `offset` to the end of this file: inside the kernel (copy_file_range),
    // or in bounded pieces read and written where the kernel cannot copy between the two files (EXDEV, ENOSYS,
    // EINVAL, EOPNOTSUPP), from the first byte it refused on, or where the bytes are summed. A kernel copy that
    // copies short is asked again for the rest; one that copies nothing means the input ended early, a fault.
    // Memory: one piece of 256 KiB at most.
    bool CopyFrom(const InputFile& input, const std::string& inputPath, std::uint64_t offset, std::uint64_t size,
                  FileFault& fault);
    // Sets the mode, flushes to disk and renames over the output. `lastCheck`, when given, runs after the file is
    // flushed and closed, right before the rename: when it fails, nothing is renamed and the temporary file is
    // removed.
    bool Commit(mode_t mode, FileFault& fault, const std::function<bool(FileFault&)>& lastCheck = nullptr);

  private:
    enum class KernelCopyResult { kCopied, kRefused, kFailed };
    // Copies `size` bytes of `input` from `offset` to the end of this file inside the kernel, asking again after a
    // short copy. kRefused: the kernel cannot copy between these files, after `copied` bytes.
    KernelCopyResult CopyInKernel(const InputFile& input, const std::string& inputPath, std::uint64_t offset,
                                  std::uint64_t size, std::uint64_t& copied, FileFault& fault);
    FileFault Fault(const std::string& what, int error) const;

    UniqueFd fd_;
    std::string outputPath_;
    std::string temporaryPath_;
    bool committed_ = false;
    PeChecksumAccumulator* checksum_ = nullptr;
    KernelCopyFunction kernelCopy_ = ::copy_file_range;
};

// Changing a file in place: the new bytes are written to `output`'s temporary file and renamed over the file's
// own path (`path`, its links resolved), which would lose what the old file had beside its bytes. BeginInPlace
// refuses a file with more than one hard link (a rename replaces one name; the others would keep the old bytes:
// `otherLinks` tells the user what to do instead), creates the temporary file and gives it the old file's owner and
// group before any byte is written. FinishInPlace, after the last write, gives it the old file's extended attributes
// and mode and renames it over the path only when the old file is unchanged since it was opened (CheckInputUnchanged)
// and the path still names it (CheckPathNamesInput). `what` names the step in a fault ("cannot stamp"); every fault
// after Begin's checks ends in "; nothing was replaced".
bool BeginInPlace(OutputFile& output, const InputFile& input, const std::string& path, const std::string& what,
                  const std::string& otherLinks, FileFault& fault);
bool FinishInPlace(OutputFile& output, const InputFile& input, const std::string& path, const std::string& what,
                   FileFault& fault);

// The mode a new file gets: 0666 (0777 for a program) less the process's umask.
mode_t NewFileMode(bool executable);
