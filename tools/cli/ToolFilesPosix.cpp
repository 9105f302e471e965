// The tools' file steps on POSIX systems: descriptors, owners, extended attributes, rename.
#include "tools/cli/ToolFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "tools/cli/ToolCommand.h"

namespace {

// Pieces of at most this many bytes are read or copied at once: small enough to stay in a core's second-level cache,
// where the checksum reads a piece again right after it was read.
constexpr std::size_t kCopyPiece = 256u << 10;
// The most one copy_file_range call is asked to copy (the kernel copies less than 2 GiB in one call anyway).
constexpr std::size_t kKernelCopyPiece = 1u << 30;

// "a/b" gives "a", "b" gives ".", and "/b" gives "/".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "a/b" gives "b", and "a/" gives "", which Create refuses.
std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Short writes continue with the remaining bytes and EINTR is retried; any other error is returned
// in `error` with errno's value.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, int& error) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Two times are equal only when both fields match, so a change in nanoseconds alone counts as a
// move.
bool SameTime(const FileTime& a, const FileTime& b) { return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds; }

FileTime TimeOf(const timespec& time) {
    // tv_nsec stays below one billion, so it fits the unsigned 32-bit field.
    return {static_cast<std::int64_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec)};
}

// Handles keep descriptors as intptr_t; on POSIX they are narrowed back to int for the system
// calls.
int Fd(const ToolFileHandle& file) { return static_cast<int>(file.Get()); }

// The names of a descriptor's extended attributes; false with errno set when they cannot be listed. A file system
// without extended attributes lists none.
bool ListAttributes(int fd, std::vector<std::string>& names) {
    names.clear();
    for (;;) {
        // The first call, given no buffer, only asks how long the name list is.
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        // A file system without extended attributes counts as an empty list and a success.
        if (size < 0 && errno == EOPNOTSUPP) {
            return true;
        }
        // A size of zero means no attributes and is a success; a negative size fails with errno
        // left set for the caller.
        if (size <= 0) {
            return size == 0;
        }
        std::vector<char> list(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        // ERANGE means the list grew past the measured size, so it is measured again; `names` is
        // still empty at this point.
        if (got < 0 && errno == ERANGE) {
            continue; // one was added between the two calls
        }
        if (got < 0) {
            return false;
        }
        const auto end = static_cast<std::size_t>(got);
        for (std::size_t at = 0; at < end;) {
            // The list holds names separated by zero bytes, so "user.a\0user.b\0" yields two
            // names. strnlen is bounded by the bytes left, so a last name without its zero byte
            // stops at the end.
            const std::size_t length = ::strnlen(list.data() + at, end - at); // each name ends with a zero byte
            names.emplace_back(list.data() + at, length);
            at += length + 1;
        }
        return true;
    }
}

// One extended attribute's value; false with errno set (ENODATA: the file has no such attribute).
bool ReadAttribute(int fd, const std::string& name, std::vector<char>& value) {
    // This uses the same measure-then-read pattern as ListAttributes, retrying when the value
    // grows in between.
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            return false;
        }
        value.resize(static_cast<std::size_t>(size));
        // A value of zero length is valid and needs no second call.
        if (size == 0) {
            return true;
        }
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) {
            continue; // it grew between the two calls
        }
        if (got < 0) {
            return false;
        }
        // The buffer shrinks to the bytes actually read, in case the value got shorter between the
        // two calls.
        value.resize(static_cast<std::size_t>(got));
        return true;
    }
}

} // namespace

const char kFolderSeparators[] = "/";

// The handle is released before close, so it reads -1 even when close fails and is never closed
// twice.
bool ToolFileHandle::Close() {
    if (handle_ == -1) {
        return true;
    }
    const int fd = static_cast<int>(Release());
    return ::close(fd) == 0;
}

bool OpenInputFile(const std::string& path, std::uint64_t sizeLimit, const std::string& what, InputFile& file,
                   FileFault& fault) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below as not a regular file.
    ToolFileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0) {
        fault = {what, path, SystemReason(errno)};
        return false;
    }
    struct stat status {};
    // fstat checks the opened descriptor rather than the path, so every check applies to the file
    // actually read even if the path is replaced later.
    if (::fstat(Fd(fd), &status) != 0) {
        fault = {what, path, SystemReason(errno)};
        return false;
    }
    // Directories are tested before the regular-file test so they get their own message.
    if (S_ISDIR(status.st_mode)) {
        fault = {what, path, "is a directory"};
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        fault = {what, path, "not a regular file"};
        return false;
    }
    // The limit is enforced before any byte is read.
    if (static_cast<std::uint64_t>(status.st_size) > sizeLimit) {
        fault = {what, path,
                 "file too large: " + std::to_string(status.st_size) + " bytes (at most " + std::to_string(sizeLimit) +
                     ")"};
        return false;
    }
    // O_NONBLOCK is cleared again; if the flags cannot be read, they are left as they are.
    const int flags = ::fcntl(Fd(fd), F_GETFL);
    if (flags >= 0) {
        (void)::fcntl(Fd(fd), F_SETFL, flags & ~O_NONBLOCK); // a regular file reads the same either way
    }
    file.handle = std::move(fd);
    file.size = static_cast<std::uint64_t>(status.st_size);
    // Only the permission bits, including setuid, setgid and sticky, are kept; the file-type bits
    // are dropped.
    file.mode = status.st_mode & 07777;
    file.owner = status.st_uid;
    file.group = status.st_gid;
    file.links = status.st_nlink;
    // The identity comes from the same fstat that passed the checks above, so CheckInputUnchanged
    // compares against what was validated.
    file.identity = {status.st_dev, status.st_ino, static_cast<std::uint64_t>(status.st_size), TimeOf(status.st_mtim),
                     TimeOf(status.st_ctim)};
    return true;
}

bool CheckInputUnchanged(const InputFile& file, const std::string& path, const std::string& what, FileFault& fault) {
    struct stat now {};
    if (::fstat(Fd(file.handle), &now) != 0) {
        fault = {what, path, SystemReason(errno)};
        return false;
    }
    // A link count of zero means the open file is linked nowhere: it was removed, or a rename put
    // another file at its path.
    if (now.st_nlink == 0) {
        fault = {what, path, "the file was removed or replaced while it was read"};
        return false;
    }
    // Every difference is collected so the message names them all; a write that kept the size
    // gives "its modification time and change time moved".
    std::vector<std::string> moved;
    if (static_cast<std::uint64_t>(now.st_size) != file.identity.size) {
        moved.push_back("size");
    }
    if (!SameTime(TimeOf(now.st_mtim), file.identity.modified)) {
        moved.push_back("modification time");
    }
    if (!SameTime(TimeOf(now.st_ctim), file.identity.changed)) {
        moved.push_back("change time");
    }
    if (moved.empty()) {
        return true;
    }
    fault = {what, path, DescribeChange(moved)};
    return false;
}

bool CheckPathNamesInput(const InputFile& file, const std::string& path, const std::string& what, FileFault& fault) {
    struct stat now {};
    // lstat is used so that a symbolic link at the last part is compared as the link itself, which
    // is what a rename would replace.
    if (::lstat(path.c_str(), &now) != 0) {
        fault = {what, path,
                 errno == ENOENT ? "the file was removed or renamed while it was read" : SystemReason(errno)};
        return false;
    }
    // Device and inode must both match; an equal inode number on another device is a different
    // file.
    if (now.st_dev != file.identity.device || now.st_ino != file.identity.file) {
        fault = {what, path, "the path names another file than the one read (replaced while it was read)"};
        return false;
    }
    return true;
}

bool ReadFileAt(const InputFile& file, const std::string& path, std::uint64_t offset, void* buffer, std::size_t size,
                FileFault& fault) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        // pread reads at `offset` without moving the descriptor's position. Short reads continue
        // with the rest; a return of zero means the file ended before `size` bytes.
        const ssize_t got = ::pread(Fd(file.handle), out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            fault = {"cannot read", path, got < 0 ? SystemReason(errno) : "the file ended early (changed while read?)"};
            return false;
        }
        out += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool ResolveLinks(const std::string& path, std::string& resolved, FileFault& fault) {
    // realpath resolves every link and every "." and ".." into the PATH_MAX buffer, and fails when
    // any part is missing.
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) {
        fault = {"cannot resolve", path, SystemReason(errno)};
        return false;
    }
    resolved = buffer;
    return true;
}

bool CheckReplaceableOutput(const std::string& path, FileFault& fault) {
    struct stat status {};
    // A missing output (ENOENT) is accepted; any other lstat failure is a fault.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        fault = {"cannot write the output", path, SystemReason(errno)};
        return false;
    }
    if (S_ISLNK(status.st_mode)) {
        return true; // the rename replaces the link itself, never what it points to
    }
    if (S_ISDIR(status.st_mode)) {
        fault = {"cannot write the output", path, "is a directory"};
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        fault = {"cannot write the output", path, "not a regular file"};
        return false;
    }
    // Checked on the mode bits as well as for this user: root may write anything, but a read-only file is a request
    // to leave it alone.
    if ((status.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) {
        fault = {"cannot write the output", path, "the file is read-only"};
        return false;
    }
    return true;
}

// The temporary file is removed only when Create made one and Commit did not rename it; its close
// result is ignored.
OutputFile::~OutputFile() {
    if (!temporaryPath_.empty() && !committed_) {
        (void)handle_.Close();
        (void)::unlink(temporaryPath_.c_str()); // the temporary file is ours; nothing else may be left behind
    }
}

// Faults name the output path, not the temporary file's path.
FileFault OutputFile::Fault(const std::string& what, int error) const {
    return FileFault{what, outputPath_, SystemReason(error)};
}

bool OutputFile::Create(const std::string& outputPath, FileFault& fault) {
    outputPath_ = outputPath;
    const std::string folder = FolderOf(outputPath);
    const std::string base = BaseOf(outputPath);
    // "." and ".." name folders, and an empty base comes from a path ending in '/'.
    if (base.empty() || base == "." || base == "..") {
        fault = {"cannot write the output", outputPath, "not a file name"};
        return false;
    }
    std::random_device random;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Up to 64 names are tried; only EEXIST moves on to another name, and any other error stops at
    // once.
    for (int attempt = 0; attempt < 64; ++attempt) {
        // The name is hidden, beside the output, with the base cut to 64 characters: "out/app.exe"
        // gives "out/.app.exe." followed by 12 random characters and ".tmp".
        std::string name = "." + base.substr(0, 64) + ".";
        for (int i = 0; i < 12; ++i) {
            // There are 36 letters; the minus one leaves out the terminating zero byte.
            name += letters[random() % (sizeof letters - 1)];
        }
        const std::string candidate = folder + "/" + name + ".tmp";
        // With mode 0600 only the owner can open it until Commit's fchmod gives it the final mode.
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            handle_ = ToolFileHandle(fd);
            temporaryPath_ = candidate;
            return true;
        }
        if (errno != EEXIST) {
            fault = Fault("cannot create a temporary file beside the output", errno);
            return false;
        }
    }
    fault = {"cannot create a temporary file beside the output", outputPath, "every name tried exists"};
    return false;
}

bool OutputFile::KeepOwner(const InputFile& replaced, FileFault& fault) {
    // The owner and group are set in one call, so a refusal of either fails the whole step.
    if (::fchown(Fd(handle_), replaced.owner, replaced.group) == 0) {
        return true;
    }
    const int error = errno;
    const std::string owner = "user " + std::to_string(replaced.owner) + " and group " + std::to_string(replaced.group);
    // EPERM gets an explanation of who may change the owner; other errors get a plain message
    // naming the owner and group.
    fault = {"cannot keep the owner", outputPath_,
             error == EPERM ? "the file belongs to " + owner +
                                  ", and this user may not give a file to them (only root may, or the file's owner "
                                  "for a group it belongs to): " +
                                  SystemReason(error)
                            : "cannot give the new file to " + owner + ": " + SystemReason(error)};
    return false;
}

bool OutputFile::KeepExtendedAttributes(const InputFile& replaced, FileFault& fault) {
    // Attribute names are bytes from the file, so they are escaped before they reach the message;
    // an empty name leaves that part out.
    const auto failed = [&](const std::string& what, const std::string& name, int error) {
        fault = {what + (name.empty() ? "" : " " + EscapeForTerminal(name)), outputPath_, SystemReason(error)};
        return false;
    };
    std::vector<std::string> names;
    // The replaced file is read through its open descriptor, so the attributes come from the file
    // that was read.
    if (!ListAttributes(Fd(replaced.handle), names)) {
        return failed("cannot read the extended attributes", "", errno);
    }
    std::vector<char> value, present;
    for (const std::string& name : names) {
        if (!ReadAttribute(Fd(replaced.handle), name, value)) {
            return failed("cannot read the extended attribute", name, errno);
        }
        // One the new file already holds with the same value (a security label given on creation) is left alone:
        // setting it could need a right that keeping it does not.
        if (ReadAttribute(Fd(handle_), name, present) && present == value) {
            continue;
        }
        // Flags 0 create the attribute or replace its value.
        if (::fsetxattr(Fd(handle_), name.c_str(), value.data(), value.size(), 0) != 0) {
            return failed("cannot keep the extended attribute", name, errno);
        }
    }
    // In a second pass, anything the temporary file holds that the replaced file lacks is removed.
    // If the replaced file has {user.a} and the new one got {user.a, an inherited ACL}, only the
    // ACL is removed.
    std::vector<std::string> given;
    if (!ListAttributes(Fd(handle_), given)) {
        return failed("cannot read the extended attributes of the temporary file", "", errno);
    }
    const std::set<std::string> kept(names.begin(), names.end());
    for (const std::string& name : given) {
        if (kept.count(name) == 0 && ::fremovexattr(Fd(handle_), name.c_str()) != 0) {
            return failed("cannot drop the extended attribute the new file got from its folder", name, errno);
        }
    }
    return true;
}

// Bytes are added to the checksum only after they are all written, so a failed write adds nothing.
bool OutputFile::Write(const void* data, std::size_t size, FileFault& fault) {
    int error = 0;
    if (!WriteAll(Fd(handle_), static_cast<const std::uint8_t*>(data), size, error)) {
        fault = Fault("cannot write the output", error);
        return false;
    }
    if (checksum_ != nullptr) {
        checksum_->Add(static_cast<const std::uint8_t*>(data), size);
    }
    return true;
}

// pwrite leaves the file position alone, so later Write calls still append at the end. A write of
// zero bytes is reported as EIO so the loop cannot spin.
bool OutputFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size, FileFault& fault) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(Fd(handle_), bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            fault = Fault("cannot write the output", written < 0 ? errno : EIO);
            return false;
        }
        bytes += written;
        offset += static_cast<std::uint64_t>(written);
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

OutputFile::KernelCopyResult OutputFile::CopyInKernel(const InputFile& input, const std::string& inputPath,
                                                      std::uint64_t offset, std::uint64_t size, std::uint64_t& copied,
                                                      FileFault& fault) {
    // `copied` counts every byte the kernel copied; on kRefused it tells CopyFrom where to
    // continue.
    copied = 0;
    while (copied < size) {
        // The input offset is passed explicitly for each call, while the null output offset makes
        // the kernel append at the output descriptor's position and move it.
        auto from = static_cast<off_t>(offset + copied);
        // Each call asks for at most 1 GiB, so a 3 GiB copy takes at least three calls.
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, kKernelCopyPiece));
        const ssize_t done = kernelCopy_(Fd(input.handle), &from, Fd(handle_), nullptr, length, 0);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        // These errors mean the kernel cannot copy between these two files; the caller then reads
        // and writes from `copied` on.
        if (done < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            return KernelCopyResult::kRefused;
        }
        if (done < 0) {
            fault = Fault("cannot write the output", errno);
            return KernelCopyResult::kFailed;
        }
        // The kernel copying nothing means the input ended before `size` bytes.
        if (done == 0) {
            fault = {"cannot read", inputPath, "the file ended early (changed while read?)"};
            return KernelCopyResult::kFailed;
        }
        copied += static_cast<std::uint64_t>(done);
    }
    return KernelCopyResult::kCopied;
}

bool OutputFile::CopyFrom(const InputFile& input, const std::string& inputPath, std::uint64_t offset,
                          std::uint64_t size, FileFault& fault) {
    // Inside the kernel first: no bytes pass through this process, and a file system that can shares the extents
    // instead of copying them. Where the kernel cannot copy between these two files, read and write the rest.
    // Bytes to be summed pass through this process anyway: each piece is read once, summed, and written from that
    // read, which costs less CPU than having the kernel copy the piece again after the read (bench/RESULTS.md).
    if (checksum_ == nullptr) {
        std::uint64_t copied = 0;
        // After kCopied, `size` drops to zero and the loop below does nothing. If 10 MiB were
        // asked and the kernel refused after 4 MiB, the remaining 6 MiB are read and written in
        // 256 KiB pieces.
        if (CopyInKernel(input, inputPath, offset, size, copied, fault) == KernelCopyResult::kFailed) {
            return false;
        }
        offset += copied;
        size -= copied;
    }
    // The buffer is no larger than what is left to copy; a size of zero gives an empty buffer and
    // skips the loop.
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyPiece)));
    while (size > 0) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(size, piece.size()));
        // Write adds each piece to the checksum when one is set.
        if (!ReadFileAt(input, inputPath, offset, piece.data(), length, fault) || !Write(piece.data(), length, fault)) {
            return false;
        }
        offset += length;
        size -= length;
    }
    return true;
}

bool OutputFile::Commit(FileMode mode, FileFault& fault, const std::function<bool(FileFault&)>& lastCheck) {
    // The mode and fsync come before the rename, so the file that takes the output's name already
    // has its permissions and its bytes on disk.
    if (::fchmod(Fd(handle_), mode & 07777) != 0 || ::fsync(Fd(handle_)) != 0) {
        fault = Fault("cannot write the output", errno);
        return false;
    }
    // A failed close means a write may not have reached the file, so it fails the commit.
    if (!handle_.Close()) {
        fault = Fault("cannot write the output", errno);
        return false;
    }
    // When the last check fails, committed_ stays false, so the destructor removes the temporary
    // file and the output is left as it was.
    if (lastCheck && !lastCheck(fault)) {
        return false;
    }
    // The temporary file sits in the output's folder, so the rename stays on one file system and
    // replaces the output in one step.
    if (::rename(temporaryPath_.c_str(), outputPath_.c_str()) != 0) {
        fault = Fault("cannot replace the output", errno);
        return false;
    }
    // Setting this keeps the destructor from unlinking the path, which now names the output.
    committed_ = true;
    return true;
}

FileMode NewFileMode(bool executable) {
    // umask can only be read by setting it; with a umask of 022 the result is 0644, or 0755 for a
    // program.
    const mode_t mask = ::umask(0);
    (void)::umask(mask); // restored at once: the call only reads it
    return (executable ? 0777 : 0666) & ~mask;
}

// stat follows links, so a link whose target is missing counts as not existing.
bool PathExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::string RunningProgramPath() {
    // The kernel's link to the running executable, resolved: the tools work from wherever the package was put.
    char buffer[PATH_MAX];
    // readlink adds no zero byte, and a length that fills the buffer may be cut short, so it is
    // treated as unknown.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return std::string();
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

bool CreateUniqueFolder(const std::string& prefix, std::string& created, std::string& reason) {
    // mkdtemp replaces the six X characters in place, which is why the writable data() of a
    // std::string is passed.
    std::string pattern = prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        reason = SystemReason(errno);
        return false;
    }
    created = pattern;
    return true;
}

void OpenFolderToUsers(const std::string& path) {
    (void)::chmod(path.c_str(), NewFileMode(true)); // mkdtemp made it owner-only; a failure only narrows access
}

bool RenamePath(const std::string& from, const std::string& to, std::string& reason) {
    // On failure, `reason` holds the system's message for errno.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        reason = SystemReason(errno);
        return false;
    }
    return true;
}

bool SetModificationTime(const std::string& path, const FileTime& time, std::string& reason) {
    // Index 0 is the access time and index 1 the modification time; both get the same value, and
    // flags 0 follow a link to its target.
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(time.seconds);
    times[0].tv_nsec = static_cast<long>(time.nanoseconds);
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        reason = SystemReason(errno);
        return false;
    }
    return true;
}
