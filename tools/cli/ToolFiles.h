// File steps the host tools share: inputs opened and measured before anything is read, outputs written through an
// exclusive temporary file in the output's folder and renamed into place, so that no failure leaves part of an output.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#include <unistd.h>
#endif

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

// The folder separators of the system's paths ('/'; on Windows '\\' too).
extern const char kFolderSeparators[];

// A file's permissions as the system keeps them beside its bytes: on POSIX the mode bits (0755), on Windows the
// attributes a file may be given (FILE_ATTRIBUTE_READONLY, _HIDDEN, _SYSTEM, _ARCHIVE, ...; 0 for none).
using FileMode = std::uint32_t;

// Owner of an open file: a descriptor on POSIX, a HANDLE on Windows; -1 (INVALID_HANDLE_VALUE) when none.
class ToolFileHandle {
  public:
    ToolFileHandle() = default;
    explicit ToolFileHandle(std::intptr_t handle) : handle_(handle) {}
    ~ToolFileHandle() { Close(); }
    ToolFileHandle(ToolFileHandle&& other) noexcept : handle_(other.Release()) {}
    ToolFileHandle& operator=(ToolFileHandle&& other) noexcept;
    ToolFileHandle(const ToolFileHandle&) = delete;
    ToolFileHandle& operator=(const ToolFileHandle&) = delete;

    std::intptr_t Get() const { return handle_; }
    bool IsOpen() const { return handle_ != -1; }
    std::intptr_t Release();
    // Closes the file; false when the system reports an error for it (a write that did not reach the file).
    bool Close();

  private:
    std::intptr_t handle_ = -1;
};

// A time in seconds and nanoseconds since 1970-01-01 UTC (before it: negative seconds).
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

// What tells a file's bytes as they were when it was opened from any later change: the file (device and inode; on
// Windows the volume's serial number and the file index), its size, and its modification and change times (on
// Windows the last-write and change times, in 100 ns). Every write moves both times; a writer that puts the
// modification time back (rsync --inplace, SetFileTime) still moves the change time, which no caller can set.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
    FileTime modified;
    FileTime changed;
};

// An input file, open for reading, known to be a regular file of at most its limit, and what the system said of it
// then. On Windows it is opened sharing reading, writing and deletion: it denies no other program anything.
struct InputFile {
    ToolFileHandle handle;
    std::uint64_t size = 0;
    FileMode mode = 0;
    std::uint32_t owner = 0; // POSIX only: the user and group that own it
    std::uint32_t group = 0;
    std::uint32_t links = 0;
    FileIdentity identity;
};

// Opens `path` for reading and checks, before reading any byte, that it is a regular file (not a directory, a
// device or a pipe) of at most `sizeLimit` bytes. `what` names the step in the fault ("cannot read the template").
bool OpenInputFile(const std::string& path, std::uint64_t sizeLimit, const std::string& what, InputFile& file,
                   FileFault& fault);

// Checks on the open file that `file` is still as OpenInputFile found it (FileIdentity). A file written,
// truncated or changed otherwise since is a fault "<what>: <path>: the file changed while it was read (its ...
// moved)" naming what moved; one no longer linked anywhere (removed, or replaced by a rename) says so.
bool CheckInputUnchanged(const InputFile& file, const std::string& path, const std::string& what, FileFault& fault);

// The reason CheckInputUnchanged gives, naming what moved ("size", "modification time", ...).
std::string DescribeChange(const std::vector<std::string>& moved);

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
// directory), or a regular file without write permission for anyone (read-only; on Windows the read-only
// attribute). A missing output is fine.
bool CheckReplaceableOutput(const std::string& path, FileFault& fault);

// The output being written: a temporary file created in the output's folder with O_CREAT | O_EXCL | O_NOFOLLOW
// (on Windows CREATE_NEW, shared with nobody) under a random name, so that nothing planted there is followed or
// reused. Commit gives it its mode and renames it over the output (MoveFileExW on Windows); until then the output is
// untouched, and a destroyed, uncommitted file is removed.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Create(const std::string& outputPath, FileFault& fault);
    // Gives the temporary file the owner and group of the file it replaces (on Windows ReplaceFileW keeps the
    // replaced file's security descriptor instead: nothing to do here). Called before anything is written, so
    // that where this is not permitted (only root may give a file to another user, and an owner only to a group it
    // belongs to) the refusal comes before any byte is written; the temporary file is then removed with this object.
    bool KeepOwner(const InputFile& replaced, FileFault& fault);
    // Gives the temporary file exactly the extended attributes of the file it replaces (security.* and the ACL
    // among them where the file system keeps them): each one copied, and each one it got on creation that the
    // replaced file lacks (an ACL inherited from the folder) removed. Called after the last write, which would drop
    // security.capability. A fault names the attribute that could not be kept. (Windows: ReplaceFileW keeps the
    // replaced file's alternate data streams and attributes; nothing to do here.)
    bool KeepExtendedAttributes(const InputFile& replaced, FileFault& fault);
    // From now on, every byte Write and CopyFrom append is also added to `checksum` (CopyFrom then reads each piece
    // once, sums it and writes it from that read instead of copying inside the kernel); WriteAt's are not. Null
    // stops it.
    void SumAppendedBytes(PeChecksumAccumulator* checksum) { checksum_ = checksum; }
#ifndef _WIN32
    // The kernel's copy between two files, as copy_file_range(2): the tests give one that copies short or refuses.
    using KernelCopyFunction = ssize_t (*)(int inputFd, off_t* inputOffset, int outputFd, off_t* outputOffset,
                                           std::size_t length, unsigned flags);
    void CopyWith(KernelCopyFunction copy) { kernelCopy_ = copy; }
    // The temporary file's descriptor, for a test that reads back what was written.
    int Descriptor() const { return static_cast<int>(handle_.Get()); }
#endif
    bool Write(const void* data, std::size_t size, FileFault& fault);
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size, FileFault& fault);
    // Copies `size` bytes of `input` from `offset` to the end of this file: inside the kernel (copy_file_range),
    // or in bounded pieces read and written where the kernel cannot copy between the two files (EXDEV, ENOSYS,
    // EINVAL, EOPNOTSUPP), from the first byte it refused on, or where the bytes are summed (and on Windows). A kernel
    // copy that copies short is asked again for the rest; one that copies nothing means the input ended early, a
    // fault. Memory: one piece at most (256 KiB on Linux).
    bool CopyFrom(const InputFile& input, const std::string& inputPath, std::uint64_t offset, std::uint64_t size,
                  FileFault& fault);
    // Sets the mode, flushes to disk and renames over the output. `lastCheck`, when given, runs after the file is
    // flushed and closed, right before the rename: when it fails, nothing is renamed and the temporary file is
    // removed. Begun by BeginInPlace on Windows, the file takes the output's place through ReplaceFileW, which keeps
    // what the replaced file had, and the mode is not set.
    bool Commit(FileMode mode, FileFault& fault, const std::function<bool(FileFault&)>& lastCheck = nullptr);

  private:
    friend bool BeginInPlace(OutputFile&, const InputFile&, const std::string&, const std::string&, const std::string&,
                             FileFault&);
    FileFault Fault(const std::string& what, int error) const;
#ifndef _WIN32
    enum class KernelCopyResult { kCopied, kRefused, kFailed };
    // Copies `size` bytes of `input` from `offset` to the end of this file inside the kernel, asking again after a
    // short copy. kRefused: the kernel cannot copy between these files, after `copied` bytes.
    KernelCopyResult CopyInKernel(const InputFile& input, const std::string& inputPath, std::uint64_t offset,
                                  std::uint64_t size, std::uint64_t& copied, FileFault& fault);
    KernelCopyFunction kernelCopy_ = ::copy_file_range;
#endif

    ToolFileHandle handle_;
    bool inPlace_ = false;
    std::string outputPath_;
    std::string temporaryPath_;
    bool committed_ = false;
    PeChecksumAccumulator* checksum_ = nullptr;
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

// The mode a new file gets: 0666 (0777 for a program) less the process's umask; on Windows no attributes.
FileMode NewFileMode(bool executable);

// Whether something exists at `path` (a link: whatever it points to).
bool PathExists(const std::string& path);

// The running program's own file, its links resolved; empty when the system does not say.
std::string RunningProgramPath();

// Creates a new folder named `prefix` followed by six random characters, open to its owner only (on POSIX; on
// Windows with the folder's inherited security), and names it in `created`. False with `reason` set when it cannot.
bool CreateUniqueFolder(const std::string& prefix, std::string& created, std::string& reason);
// Gives a folder the mode a new folder gets (NewFileMode(true)); nothing on Windows, where the folder inherited its
// security from its parent. A failure only narrows who may read it.
void OpenFolderToUsers(const std::string& path);
// Renames a file or folder; `to` must not exist (a folder cannot replace another). False with `reason` set.
bool RenamePath(const std::string& from, const std::string& to, std::string& reason);
// Sets a file's modification (and access) time. False with `reason` set.
bool SetModificationTime(const std::string& path, const FileTime& time, std::string& reason);
