// The tools' file steps on Windows: handles opened through the UTF-16 file API, file index and change time for an
// input's identity, outputs put in place with MoveFileExW, or ReplaceFileW in place.
#include "tools/cli/ToolFiles.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <random>

#include "tools/cli/ToolCommand.h"

namespace {

// Pieces of at most this many bytes are read or copied at once.
constexpr std::size_t kCopyPiece = 1u << 20;
// Paths at least this long are handed to the system in the \\?\ form, which lifts the limit of MAX_PATH (260)
// characters; shorter ones as given, so that the system still reads "/" and relative names.
constexpr std::size_t kLongPath = MAX_PATH - 14;
// 100 ns intervals from 1601-01-01 (FILETIME) to 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000ll;

// Reason given when the output carries the read-only attribute; CheckReplaceableOutput refuses
// such an output up front instead of failing at the final rename.
const char kReadOnly[] = "the file is read-only";
// The one reason for every sharing, lock, mapping and replace error in WindowsReason: each means
// another program's open handle blocks the step, so the user is told to close it.
const char kHeldOpen[] = "the file is open in another program, which does not let others change or replace it; "
                         "close it and try again";

// The handle is kept as an integer. A failed CreateFileW gives INVALID_HANDLE_VALUE, which Owned
// turns into -1, the value Close treats as no handle.
HANDLE Native(const ToolFileHandle& file) { return reinterpret_cast<HANDLE>(file.Get()); }
std::intptr_t Owned(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// Converts in two calls: the first, with no buffer, returns how many UTF-16 units are needed; the
// second fills a string of exactly that size. If the count comes back 0, the result is an empty
// string.
std::wstring Widen(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0) {
        (void)::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    }
    return wide;
}

// Mirror of Widen from UTF-16 to UTF-8: it sizes first, then fills, and gives an empty string when
// sizing fails.
std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) {
        return std::string();
    }
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    if (length > 0) {
        (void)::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], length, nullptr,
                                    nullptr);
    }
    return text;
}

// The UTF-16 path the file API gets for a UTF-8 path: a long one made absolute in the \\?\ form.
std::wstring SystemPath(const std::string& path) {
    std::wstring wide = Widen(path);
    if (wide.size() < kLongPath || wide.compare(0, 4, L"\\\\?\\") == 0) {
        return wide;
    }
    // Asked with no buffer, GetFullPathNameW returns the size needed including the terminating
    // null. On success the second call returns the length without it, so a length of needed or
    // more means the buffer was too small and the path is used as given.
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return wide;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed) {
        return wide;
    }
    full.resize(length);
    // A network path "\\\\srv\\share\\x" takes the UNC form "\\\\?\\UNC\\srv\\share\\x", and
    // "C:\\x" becomes "\\\\?\\C:\\x".
    if (full.compare(0, 2, L"\\\\") == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

// A path the system gave back, as a user would write it: without the \\?\ form.
std::string UserPath(const std::wstring& path) {
    // The UNC prefix is tested first, because it also begins with "\\\\?\\", which would otherwise
    // leave "UNC\\srv\\share" behind.
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        return Narrow(L"\\\\" + path.substr(8));
    }
    if (path.compare(0, 4, L"\\\\?\\") == 0) {
        return Narrow(path.substr(4));
    }
    return Narrow(path);
}

// The reason for a Windows error: the words of the C library for the errors that have an errno value (so that a
// message reads as on other systems), the system's own text with its number for the others.
std::string WindowsReason(DWORD error) {
    // Errors are mapped to errno values so the words come from SystemReason. For example, both
    // missing-file and missing-folder errors read as ENOENT.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return SystemReason(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        return SystemReason(EACCES);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return SystemReason(EEXIST);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return SystemReason(ENOSPC);
    case ERROR_WRITE_PROTECT:
        return SystemReason(EROFS);
    case ERROR_NOT_SAME_DEVICE:
        return SystemReason(EXDEV);
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
        return SystemReason(EINVAL);
    case ERROR_FILENAME_EXCED_RANGE:
        return SystemReason(ENAMETOOLONG);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        return kHeldOpen;
    default:
        break;
    }
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the pointer passed in, hence the cast of &text. The buffer must be given back with
    // LocalFree.
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    if (text != nullptr) {
        (void)::LocalFree(text);
    }
    // System messages end in a full stop and a line break. Trimming them lets the appended "
    // (error N)" follow the words directly.
    while (!words.empty() &&
           (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ' || words.back() == L'.')) {
        words.pop_back();
    }
    // With no system text, the result is "Windows error (error N)".
    return (words.empty() ? std::string("Windows error") : Narrow(words)) + " (error " + std::to_string(error) + ")";
}

// Must be called straight after the failing call, before any other call can change the thread's
// last error.
std::string LastReason() { return WindowsReason(::GetLastError()); }

// Turns 100 ns ticks since 1601 into seconds and nanoseconds since 1970, rounding down for earlier
// times. For one tick before 1970, since1970 is -1, so seconds is 0 and rest is -1; that becomes
// rest 9999999 and seconds -1, which is 999999900 ns.
FileTime TimeOf(LARGE_INTEGER time) {
    const std::int64_t since1970 = time.QuadPart - kUnixEpochInFileTime;
    std::int64_t seconds = since1970 / 10000000;
    std::int64_t rest = since1970 % 10000000;
    if (rest < 0) {
        rest += 10000000;
        seconds -= 1;
    }
    return {seconds, static_cast<std::uint32_t>(rest * 100)};
}

// Both fields must match exactly; a difference of even 100 ns counts as a change.
bool SameTime(const FileTime& a, const FileTime& b) { return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds; }

// What the system says of an open file: its identity, attributes, links and whether it is about to go.
struct Facts {
    // Volume serial, 64-bit file index, size, and write and change times. The serial and index
    // pair names the file itself, so a file put in place by rename or replace shows as a different
    // pair.
    FileIdentity identity;
    DWORD attributes = 0;
    // Hard-link count as the system reports it; CheckInputUnchanged treats 0 as the file being
    // gone.
    std::uint32_t links = 0;
    // True once the file is deleted while handles still hold it open; its name stays until the
    // last handle closes.
    bool deletePending = false;
};

// Makes three queries and assigns only after all succeed, so on failure facts is untouched and the
// last error is that of the query that failed, which callers report through LastReason.
bool ReadFacts(HANDLE handle, Facts& facts) {
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandle(handle, &information) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        return false;
    }
    facts.identity.device = information.dwVolumeSerialNumber;
    facts.identity.file = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    facts.identity.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    facts.identity.modified = TimeOf(basic.LastWriteTime);
    // ChangeTime also moves on attribute and metadata changes that leave LastWriteTime alone, so
    // both are recorded.
    facts.identity.changed = TimeOf(basic.ChangeTime);
    facts.attributes = information.dwFileAttributes;
    facts.links = information.nNumberOfLinks;
    facts.deletePending = standard.DeletePending != FALSE;
    return true;
}

// The attributes a file may be given, which a copy takes from its source.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// For example, "a\\b.txt" gives "a", "\\x" gives "\\", the drive-relative "C:x" gives "C:", and a
// bare "x" gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of(kFolderSeparators);
    if (separator == std::string::npos) {
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    }
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

// For example, "C:x" gives "x" and "a\\" gives an empty name, which Create rejects.
std::string BaseOf(const std::string& path) {
    const std::size_t separator = path.find_last_of(kFolderSeparators);
    if (separator == std::string::npos) {
        return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
    }
    return path.substr(separator + 1);
}

// Each letter is one of 36 characters. The random_device is created once and shared by all calls.
std::string RandomLetters(std::size_t count) {
    static std::random_device random;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name;
    for (std::size_t i = 0; i < count; ++i) {
        name += letters[random() % (sizeof letters - 1)];
    }
    return name;
}

// Reads or writes at an offset without moving the handle's own position, which Write appends at.
bool TransferAt(HANDLE handle, bool write, std::uint64_t offset, std::uint8_t* data, std::size_t size,
                std::size_t& done) {
    LARGE_INTEGER zero{}, position{};
    // On a handle opened without FILE_FLAG_OVERLAPPED, ReadFile and WriteFile given an offset
    // still leave the file pointer at the end of the transfer. For a write, the position is saved
    // here and restored afterwards, so Write's appends continue where they stopped.
    if (write && !::SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
        return false;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD moved = 0;
    // One call moves at most 1 GiB, which fits a DWORD. Callers loop for the rest.
    const DWORD length = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    const BOOL ok =
        write ? ::WriteFile(handle, data, length, &moved, &at) : ::ReadFile(handle, data, length, &moved, &at);
    // Saved before SetFilePointerEx can overwrite it, then set again before returning so that the
    // caller's LastReason reports the transfer's own error.
    const DWORD error = ::GetLastError();
    // If the position cannot be restored, the call fails even when the write itself succeeded.
    if (write && !::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN)) {
        return false;
    }
    done = moved;
    // Reading at or past the end with an offset fails with ERROR_HANDLE_EOF. This is turned into
    // success with 0 bytes so ReadFileAt can report the early end in its own words.
    if (!ok && !write && error == ERROR_HANDLE_EOF) {
        done = 0;
        return true;
    }
    ::SetLastError(error);
    return ok != FALSE;
}

} // namespace

// Both separators are accepted, since the file API reads either.
const char kFolderSeparators[] = "/\\";

// Returns true when there is nothing to close. Otherwise it closes the value that Release gives up
// and reports CloseHandle's result.
bool ToolFileHandle::Close() {
    if (handle_ == -1) {
        return true;
    }
    return ::CloseHandle(reinterpret_cast<HANDLE>(Release())) != FALSE;
}

bool OpenInputFile(const std::string& path, std::uint64_t sizeLimit, const std::string& what, InputFile& file,
                   FileFault& fault) {
    // Shared for reading, writing and deletion: an input denies no other program anything; a change meanwhile is
    // found by CheckInputUnchanged. FILE_FLAG_BACKUP_SEMANTICS opens a folder too, so that it is named as one.
    ToolFileHandle handle(Owned(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (!handle.IsOpen()) {
        fault = {what, path, LastReason()};
        return false;
    }
    // Pipes, consoles and character devices are refused here. Folders also pass as FILE_TYPE_DISK,
    // so they are caught by the attribute test below.
    if (::GetFileType(Native(handle)) != FILE_TYPE_DISK) {
        fault = {what, path, "not a regular file"};
        return false;
    }
    Facts facts;
    if (!ReadFacts(Native(handle), facts)) {
        fault = {what, path, LastReason()};
        return false;
    }
    if ((facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        fault = {what, path, "is a directory"};
        return false;
    }
    // With a limit of 100 and a 101-byte file, the reason reads "file too large: 101 bytes (at
    // most 100)".
    if (facts.identity.size > sizeLimit) {
        fault = {what, path,
                 "file too large: " + std::to_string(facts.identity.size) + " bytes (at most " +
                     std::to_string(sizeLimit) + ")"};
        return false;
    }
    // The handle and facts move into file only after every check has passed, so a failed open
    // leaves file as it was.
    file.handle = std::move(handle);
    file.size = facts.identity.size;
    // Only the attributes in kKeptAttributes are kept. Commit later sets them on a new output.
    file.mode = facts.attributes & kKeptAttributes;
    file.links = facts.links;
    file.identity = facts.identity;
    return true;
}

bool CheckInputUnchanged(const InputFile& file, const std::string& path, const std::string& what, FileFault& fault) {
    Facts now;
    // Reads again through the handle opened by OpenInputFile, so it sees the file that was read
    // even if the path now names another one; that case is CheckPathNamesInput's.
    if (!ReadFacts(Native(file.handle), now)) {
        fault = {what, path, LastReason()};
        return false;
    }
    if (now.links == 0 || now.deletePending) {
        fault = {what, path, "the file was removed or replaced while it was read"};
        return false;
    }
    // Every field that differs is listed. If size and modification time both changed,
    // DescribeChange gets two entries.
    std::vector<std::string> moved;
    if (now.identity.size != file.identity.size) {
        moved.push_back("size");
    }
    if (!SameTime(now.identity.modified, file.identity.modified)) {
        moved.push_back("modification time");
    }
    if (!SameTime(now.identity.changed, file.identity.changed)) {
        moved.push_back("change time");
    }
    if (moved.empty()) {
        return true;
    }
    fault = {what, path, DescribeChange(moved)};
    return false;
}

// FILE_FLAG_OPEN_REPARSE_POINT opens a link at the path itself rather than its target, so the
// identity read is that of whatever entry the path now names.
bool CheckPathNamesInput(const InputFile& file, const std::string& path, const std::string& what, FileFault& fault) {
    // No access asked: only the file's identity is read, which no program's sharing can deny.
    ToolFileHandle handle(Owned(
        ::CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
    if (!handle.IsOpen()) {
        const DWORD error = ::GetLastError();
        // A missing file or folder at the path is reported as a removal or rename; other errors
        // keep the system's reason.
        fault = {what, path,
                 error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                     ? "the file was removed or renamed while it was read"
                     : WindowsReason(error)};
        return false;
    }
    Facts now;
    if (!ReadFacts(Native(handle), now)) {
        fault = {what, path, LastReason()};
        return false;
    }
    // Only the volume serial and file index are compared; size and times are left to
    // CheckInputUnchanged.
    if (now.identity.device != file.identity.device || now.identity.file != file.identity.file) {
        fault = {what, path, "the path names another file than the one read (replaced while it was read)"};
        return false;
    }
    return true;
}

// Reads by offset, so it does not depend on where the handle points. A 3 GiB request takes three
// transfers of at most 1 GiB, and a transfer of 0 bytes means the file ended before size bytes
// were read.
bool ReadFileAt(const InputFile& file, const std::string& path, std::uint64_t offset, void* buffer, std::size_t size,
                FileFault& fault) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        std::size_t got = 0;
        if (!TransferAt(Native(file.handle), false, offset, out, size, got)) {
            fault = {"cannot read", path, LastReason()};
            return false;
        }
        if (got == 0) {
            fault = {"cannot read", path, "the file ended early (changed while read?)"};
            return false;
        }
        out += got;
        offset += got;
        size -= got;
    }
    return true;
}

bool ResolveLinks(const std::string& path, std::string& resolved, FileFault& fault) {
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so links are followed and the final path is
    // that of the target.
    ToolFileHandle handle(
        Owned(::CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (!handle.IsOpen()) {
        fault = {"cannot resolve", path, LastReason()};
        return false;
    }
    // A buffer too small gives the length it needs (or, in some versions of Wine, ERROR_MORE_DATA without one).
    std::wstring name(MAX_PATH + 1, L'\0');
    // The first try uses a buffer of MAX_PATH + 1. When that is too small, the returned length
    // includes the terminator and the buffer grows to at least 32768 units, the longest path the
    // wide API takes. There are three tries at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = ::GetFinalPathNameByHandleW(Native(handle), &name[0], static_cast<DWORD>(name.size()),
                                                         FILE_NAME_NORMALIZED);
        if (length > 0 && length < name.size()) {
            name.resize(length);
            resolved = UserPath(name);
            return true;
        }
        // Any error other than a buffer that is too small ends the tries at once.
        if (length == 0 && ::GetLastError() != ERROR_MORE_DATA && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            break;
        }
        name.assign(std::max<std::size_t>(length + 1, 32768), L'\0');
    }
    // Wine names no final path longer than MAX_PATH: the full path as given then, its links not resolved.
    if (::GetLastError() == ERROR_MORE_DATA) {
        const std::wstring wide = Widen(path);
        const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        // needed includes the terminator, so success gives a length of at most needed in a buffer
        // of needed + 1.
        std::wstring full(needed + 1, L'\0');
        const DWORD length = needed == 0 ? 0 : ::GetFullPathNameW(wide.c_str(), needed + 1, &full[0], nullptr);
        if (length > 0 && length <= needed) {
            full.resize(length);
            resolved = UserPath(full);
            return true;
        }
    }
    // Reached when no name could be obtained; the reason is the last error left by the calls
    // above.
    fault = {"cannot resolve", path, LastReason()};
    return false;
}

bool CheckReplaceableOutput(const std::string& path, FileFault& fault) {
    const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    // A missing output or folder is not refused here. Create then fails to make its temporary file
    // in a missing folder and reports that.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return true;
        }
        fault = {"cannot write the output", path, WindowsReason(error)};
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return true; // the rename replaces the link itself, never what it points to
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        fault = {"cannot write the output", path, "is a directory"};
        return false;
    }
    // Refused before any work is done, with kReadOnly as the reason rather than the bare access
    // error the final rename would give.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        fault = {"cannot write the output", path, kReadOnly};
        return false;
    }
    return true;
}

OutputFile::~OutputFile() {
    // Runs only for a temporary file that was created and never committed, whether the failure
    // came at writing, the last check or the final move.
    if (!temporaryPath_.empty() && !committed_) {
        (void)handle_.Close();
        // Commit may already have set the read-only attribute. DeleteFileW refuses a read-only
        // file, so the attributes are reset first.
        const std::wstring temporary = SystemPath(temporaryPath_);
        (void)::SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
        (void)::DeleteFileW(temporary.c_str()); // the temporary file is ours; nothing else may be left behind
    }
}

// The error number is taken as a Windows error, and the message names the output path rather than
// the temporary one.
FileFault OutputFile::Fault(const std::string& what, int error) const {
    return FileFault{what, outputPath_, WindowsReason(static_cast<DWORD>(error))};
}

// The temporary file is made beside the output, so Commit's rename stays within one folder and
// volume. For "C:\\out\\data.bin" a candidate is "C:\\out\\.data.bin.<12 letters>.tmp". For
// "C:data.bin" the folder "C:" is joined without a separator, and for "data.bin" it is ".\\".
bool OutputFile::Create(const std::string& outputPath, FileFault& fault) {
    outputPath_ = outputPath;
    const std::string folder = FolderOf(outputPath);
    const std::string base = BaseOf(outputPath);
    if (base.empty() || base == "." || base == "..") {
        fault = {"cannot write the output", outputPath, "not a file name"};
        return false;
    }
    const std::string joined = folder.empty() || folder.find_last_of(kFolderSeparators) == folder.size() - 1 ||
                                       (folder.size() == 2 && folder[1] == ':')
                                   ? folder
                                   : folder + "\\";
    for (int attempt = 0; attempt < 64; ++attempt) {
        // The base is cut to its first 64 bytes to keep the name short.
        const std::string candidate = joined + "." + base.substr(0, 64) + "." + RandomLetters(12) + ".tmp";
        // CREATE_NEW: never an existing file; shared with nobody until it is committed.
        const HANDLE handle = ::CreateFileW(SystemPath(candidate).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            handle_ = ToolFileHandle(Owned(handle));
            temporaryPath_ = candidate;
            return true;
        }
        const DWORD error = ::GetLastError();
        // Only a name already in use leads to another try, up to 64 in all; any other error stops
        // at once.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            fault = Fault("cannot create a temporary file beside the output", static_cast<int>(error));
            return false;
        }
    }
    fault = {"cannot create a temporary file beside the output", outputPath, "every name tried exists"};
    return false;
}

// ReplaceFileW keeps the replaced file's security descriptor.
bool OutputFile::KeepOwner(const InputFile&, FileFault&) { return true; }

// ReplaceFileW keeps the replaced file's attributes and alternate data streams.
bool OutputFile::KeepExtendedAttributes(const InputFile&, FileFault&) { return true; }

// Appends at the handle's position. A call that writes 0 bytes counts as a failure, so the loop
// cannot spin forever.
bool OutputFile::Write(const void* data, std::size_t size, FileFault& fault) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t left = size;
    while (left > 0) {
        DWORD written = 0;
        const DWORD length = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        if (!::WriteFile(Native(handle_), bytes, length, &written, nullptr) || written == 0) {
            fault = Fault("cannot write the output", static_cast<int>(::GetLastError()));
            return false;
        }
        bytes += written;
        left -= written;
    }
    // The checksum takes the whole buffer once, after every byte is written. Bytes placed with
    // WriteAt never reach it.
    if (checksum_ != nullptr) {
        checksum_->Add(static_cast<const std::uint8_t*>(data), size);
    }
    return true;
}

bool OutputFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size, FileFault& fault) {
    // TransferAt takes one non-const pointer for both directions.
    auto* bytes = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(data)); // only written from
    while (size > 0) {
        std::size_t written = 0;
        // Writes at the offset and leaves the position that Write appends at unchanged; the loop
        // handles pieces larger than 1 GiB.
        if (!TransferAt(Native(handle_), true, offset, bytes, size, written) || written == 0) {
            fault = Fault("cannot write the output", static_cast<int>(::GetLastError()));
            return false;
        }
        bytes += written;
        offset += written;
        size -= written;
    }
    return true;
}

// Reads by offset and appends through Write, so copied bytes also reach the checksum.
bool OutputFile::CopyFrom(const InputFile& input, const std::string& inputPath, std::uint64_t offset,
                          std::uint64_t size, FileFault& fault) {
    // The buffer holds min(size, 1 MiB) bytes. Copying 2.5 MiB takes two full pieces and one of
    // 0.5 MiB; a size of 0 makes an empty buffer and no transfer at all.
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyPiece)));
    while (size > 0) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(size, piece.size()));
        if (!ReadFileAt(input, inputPath, offset, piece.data(), length, fault) || !Write(piece.data(), length, fault)) {
            return false;
        }
        offset += length;
        size -= length;
    }
    return true;
}

bool OutputFile::Commit(FileMode mode, FileFault& fault, const std::function<bool(FileFault&)>& lastCheck) {
    // Flushing comes first, so the bytes are on disk before the name switches over to them.
    if (!::FlushFileBuffers(Native(handle_))) {
        fault = Fault("cannot write the output", static_cast<int>(::GetLastError()));
        return false;
    }
    // The handle shares nothing with other opens, so it is closed before the temporary is set up
    // and moved by name. Any failure from here on leaves committed_ false, and the destructor
    // removes the temporary.
    if (!handle_.Close()) {
        fault = Fault("cannot write the output", static_cast<int>(::GetLastError()));
        return false;
    }
    const std::wstring temporary = SystemPath(temporaryPath_);
    const std::wstring output = SystemPath(outputPath_);
    // Only for a new file, and only when there are attribute bits to set. In place, ReplaceFileW
    // takes the attributes from the replaced file instead.
    if (!inPlace_ && (mode & kKeptAttributes) != 0 &&
        !::SetFileAttributesW(temporary.c_str(), mode & kKeptAttributes)) {
        fault = Fault("cannot write the output", static_cast<int>(::GetLastError()));
        return false;
    }
    // The caller's check runs last, right before the switch, so the time in which an input can
    // still change unseen is as short as possible. Its fault is returned as it stands.
    if (lastCheck && !lastCheck(fault)) {
        return false;
    }
    // In place, ReplaceFileW gives the new file what the old one had beside its bytes: its security descriptor,
    // attributes, creation time, alternate data streams. Otherwise a plain rename over whatever the output was.
    const BOOL moved =
        inPlace_ ? ::ReplaceFileW(output.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                  nullptr)
                 : ::MoveFileExW(temporary.c_str(), output.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!moved) {
        fault = Fault("cannot replace the output", static_cast<int>(::GetLastError()));
        return false;
    }
    // Set only after a successful move; it stops the destructor from deleting the file now at the
    // output path.
    committed_ = true;
    return true;
}

// No attribute bits at all, so Commit skips SetFileAttributesW for such a file.
FileMode NewFileMode(bool) { return 0; }

bool PathExists(const std::string& path) {
    // Any failure counts as absent, including a path that cannot be reached for lack of access.
    return ::GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string RunningProgramPath() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        // When the buffer is too small, GetModuleFileNameW cuts the name and returns the buffer
        // size. Equal lengths therefore mean the buffer must grow, doubling from 260 to 520 to
        // 1040 and so on; a return of 0 gives an empty path.
        const DWORD length = ::GetModuleFileNameW(nullptr, &name[0], static_cast<DWORD>(name.size()));
        if (length == 0) {
            return std::string();
        }
        if (length < name.size()) {
            name.resize(length);
            return UserPath(name);
        }
        name.resize(name.size() * 2);
    }
}

bool CreateUniqueFolder(const std::string& prefix, std::string& created, std::string& reason) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        // A prefix "C:\\tmp\\run-" gives names like "C:\\tmp\\run-" plus six letters. Only a name
        // already in use leads to another try.
        const std::string candidate = prefix + RandomLetters(6);
        if (::CreateDirectoryW(SystemPath(candidate).c_str(), nullptr)) {
            created = candidate;
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            reason = WindowsReason(error);
            return false;
        }
    }
    reason = "every name tried exists";
    return false;
}

// Does nothing here; no permission is changed.
void OpenFolderToUsers(const std::string&) {}

bool RenamePath(const std::string& from, const std::string& to, std::string& reason) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes the rename fail. Without
    // MOVEFILE_COPY_ALLOWED a move to another volume fails with ERROR_NOT_SAME_DEVICE, reported as
    // EXDEV.
    if (!::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        reason = LastReason();
        return false;
    }
    return true;
}

bool SetModificationTime(const std::string& path, const FileTime& time, std::string& reason) {
    // FILE_WRITE_ATTRIBUTES is all that SetFileTime needs. FILE_FLAG_BACKUP_SEMANTICS also lets a
    // folder be opened.
    ToolFileHandle handle(Owned(::CreateFileW(SystemPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    // This is the reverse of TimeOf, with the part below 100 ns dropped. A time of 0 seconds and 0
    // ns gives kUnixEpochInFileTime.
    const std::int64_t ticks = time.seconds * 10000000 + time.nanoseconds / 100 + kUnixEpochInFileTime;
    FILETIME when;
    when.dwLowDateTime = static_cast<DWORD>(ticks);
    when.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    // Sets both the last access and last write times and leaves the creation time as it is. If the
    // open failed, the reason is still CreateFileW's, since the arithmetic above does not touch
    // the last error.
    if (!handle.IsOpen() || !::SetFileTime(Native(handle), nullptr, &when, &when)) {
        reason = LastReason();
        return false;
    }
    return true;
}
