// The simulated platform: the Windows behaviour the stub relies on, in memory.
#include "tests/sim/SimPlatform.h"

#include "stamping/EscapedText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef ZELVOR_SIM_GTEST
#include <gtest/gtest.h>
#endif

namespace {

// Win32 error codes that the simulator leaves in lastError_, under the names the platform gives
// them.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorFileExists = 80;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorBadPathname = 161;
constexpr std::uint32_t kErrorAlreadyExists = 183;
constexpr std::uint32_t kErrorFileInvalid = 1006;
constexpr std::uint32_t kErrorInvalidAcl = 1336;
constexpr std::uint32_t kErrorInvalidSid = 1337;
constexpr std::uint32_t kErrorInvalidSecurityDescr = 1338;
constexpr std::uint32_t kErrorAllottedSpaceExceeded = 1344;
constexpr std::uint32_t kErrorResourceDataNotFound = 1812;
constexpr std::uint32_t kErrorResourceTypeNotFound = 1813;
constexpr std::uint32_t kErrorResourceNameNotFound = 1814;
constexpr std::uint32_t kErrorResourceEnumUserStop = 15106;
// STILL_ACTIVE, which GetExitCodeProcess reports for a child no wait has ended, and E_POINTER,
// which UrlUnescapeW returns for a short buffer.
constexpr std::uint32_t kStillActive = 259;
constexpr std::uint32_t kEPointer = 0x80004003u;

// Lower-cases ASCII only: 'A' to 'Z' become 'a' to 'z' and every other unit is kept. Path keys
// therefore ignore case only for ASCII letters.
std::u16string Lower(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c + 32);
        }
    }
    return text;
}

// Only the drive form "x:\..." counts as absolute. UNC paths and paths starting with a backslash
// are treated as relative and joined to the current directory.
bool IsAbsolute(const std::u16string& path) { return path.size() >= 3 && path[1] == u':' && path[2] == u'\\'; }

// Splits at backslashes, drops empty and "." elements, resolves "..".
std::u16string Normalise(const std::u16string& path) {
    // Example: "C:\a\.\b\..\c" gives the parts C:, a, c and the result "C:\a\c". ".." never
    // removes the first part, so "C:\..\x" becomes "C:\x".
    std::vector<std::u16string> parts;
    std::u16string part;
    // The loop runs one step past the end, so the last part is handled like one followed by a
    // backslash.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == u'\\') {
            if (part == u"..") {
                if (parts.size() > 1) {
                    parts.pop_back();
                }
            } else if (!part.empty() && part != u".") {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += path[i];
        }
    }
    std::u16string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        result += parts[i];
        // A lone drive part keeps a trailing backslash ("C:\"). In a longer path separators go
        // between parts only, never after the last.
        if (i + 1 < parts.size() || parts.size() == 1) {
            result += u'\\';
        }
    }
    if (parts.size() > 1 && !result.empty() && result.back() == u'\\') {
        result.pop_back();
    }
    return result; // "c:\" for a drive, "c:\a\b" below it
}

// Returns the folder above a normalised key, or empty at a drive root or for text with no
// backslash; the empty result ends every upward walk. "c:\a\b" gives "c:\a", "c:\a" gives "c:\",
// and "c:\" gives "".
std::u16string Parent(const std::u16string& normalised) {
    const std::size_t slash = normalised.rfind(u'\\');
    if (slash == std::u16string::npos || slash + 1 == normalised.size()) {
        return std::u16string();
    }
    return slash == 2 ? normalised.substr(0, 3) : normalised.substr(0, slash);
}

// True for the root itself and for keys below it. A separator is appended before comparing, so
// "c:\ab" is not inside "c:\a"; a drive root already ends in one. The root must not be empty.
bool Within(const std::u16string& key, const std::u16string& root) {
    if (key == root) {
        return true;
    }
    const std::u16string prefix = root.back() == u'\\' ? root : root + u'\\';
    return key.compare(0, prefix.size(), prefix) == 0;
}

// Number of units before the terminator.
std::size_t Length(const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// Copies `text` GetTempPathW-style: the length on success, the size needed (terminator included) when short.
std::uint32_t CopyOut(const std::u16string& text, char16_t* buffer, std::uint32_t size) {
    // Example: for "C:\T\" (5 units), a size of 5 returns 6 and leaves the buffer untouched, while
    // a size of 6 copies the text and terminator and returns 5. Neither case sets a last error.
    if (text.size() + 1 > size) {
        return static_cast<std::uint32_t>(text.size() + 1);
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<std::uint32_t>(text.size());
}

// Lower-case hexadecimal with no leading zeros. 0 gives "0" because the loop body always runs
// once, and 0x1F4 gives "1f4". Nine slots hold the eight digits of a 32-bit value.
void AppendHex(std::u16string& out, std::uint32_t value) {
    char digits[9];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0) {
        out += static_cast<char16_t>(digits[--n]);
    }
}

// The value is widened to 64 bits first, so negating INT32_MIN does not overflow. -500 gives
// "-500"; twelve slots hold the ten digits.
void AppendDecimal(std::u16string& out, std::int32_t value) {
    std::int64_t wide = value;
    if (wide < 0) {
        out += u'-';
        wide = -wide;
    }
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + wide % 10);
        wide /= 10;
    } while (wide != 0);
    while (n > 0) {
        out += static_cast<char16_t>(digits[--n]);
    }
}

// Windows-1252's assignments of 0x80-0x9F; the other bytes map to themselves.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// A shell call returns its own error; a scripted failure that leaves no last error still returns one.
int ShellFailure(std::uint32_t lastError) {
    return static_cast<int>(lastError != 0 ? lastError : 1223u /* ERROR_CANCELLED */);
}

// A scripted failure that never fired: the test named a call the code under test does not make (or not as often).
void ReportUnfiredFailures(std::size_t pending) {
#ifdef ZELVOR_SIM_GTEST
    // In the gtest build the failure is non-fatal, so the test continues and
    // EXPECT_NONFATAL_FAILURE can catch it. Otherwise the message goes to stderr and the process
    // aborts.
    ADD_FAILURE() << pending << " scripted platform failure(s) never fired";
#else
    std::fprintf(stderr, "%zu scripted platform failure(s) never fired\n", pending);
    std::abort();
#endif
}

// Bytes 0x80 to 0x9F go through kCp1252High; every other byte becomes the unit of the same value,
// so 0x41 stays 'A' and 0xE9 becomes U+00E9.
char16_t FromCp1252(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

} // namespace

// A lenient UTF-8 decoder. The lead byte alone decides how many continuation bytes follow, and
// those bytes are not checked. A stray byte from 0x80 to 0xBF becomes the unit of that value, and
// a sequence cut off at the end keeps the bits read so far.
std::u16string U16(const std::string& utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = c;
        int extra = 0;
        if (c >= 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        }
        ++i;
        for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) {
            // Each continuation byte adds six bits: "\xC3\xA9" gives (0x03 << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        }
        // Code points from 0x10000 up become a surrogate pair. U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Encodes one code point at a time. A unit that is not part of a pair, lone surrogates included,
// becomes three bytes when it is 0x800 or above.
std::string U8(const std::u16string& utf16) {
    std::string out;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::uint32_t cp = utf16[i];
        // A high surrogate is joined to whatever unit follows it, without checking that the unit
        // is a low surrogate. A high surrogate at the end is encoded on its own.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < utf16.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// One file or folder of the simulated tree. nodes_ and every OpenFile on it share it by pointer,
// so writes through a handle change the tree's content.
struct SimPlatform::Node {
    bool directory = false;
    std::shared_ptr<Descriptor> descriptor; // given at creation
    // A file's bytes: WriteFile appends to them and CREATE_ALWAYS clears them. Folders leave them
    // empty.
    std::string content;
    std::u16string displayPath; // as first created, for listings
};

// An open file handle. Later opens compare key for sharing, DeleteFileA compares it to refuse an
// open file, and WriteFile checks access.
struct SimPlatform::OpenFile {
    std::shared_ptr<Node> node;
    std::u16string key;
    std::uint32_t access = 0;
    std::uint32_t shareMode = 0;
};

// A started child. run indexes runs so a wait can record its limit there. ended turns true once a
// wait returns WAIT_OBJECT_0; after that the exit code is reported instead of STILL_ACTIVE.
struct SimPlatform::Process {
    ChildOutcome outcome;
    std::size_t run = 0;
    bool ended = false;
};

namespace {
// Handles are plain integers cast to pointers. Each map is keyed by the integer, so a handle is
// only recognised by the map that issued it.
std::uintptr_t Id(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }
void* AsHandle(std::uintptr_t value) { return reinterpret_cast<void*>(value); }
} // namespace

// Failures queue per call in the order given. succeedingCalls lets that many calls of the same
// kind pass before this failure fires, and only the entry at the front of a queue counts down.
void SimPlatform::FailNext(PlatformCall call, std::uint32_t lastError, int succeedingCalls) {
    scriptedFailures_[call].push_back(ScriptedFailure{lastError, succeedingCalls});
}

// A failure still queued at destruction means the test scripted a call that never happened, or
// happened less often. All such failures are reported together as one total.
SimPlatform::~SimPlatform() {
    std::size_t pending = 0;
    for (const auto& entry : scriptedFailures_) {
        pending += entry.second.size();
    }
    if (pending != 0) {
        ReportUnfiredFailures(pending);
    }
}

// Every scripted call passes through here first, and its name is logged in calls whether or not it
// fails. Example: FailNext(X, 5, 2) lets two calls of X pass, counting 2 to 1 to 0, and fails the
// third with last error 5.
bool SimPlatform::FailIfScripted(PlatformCall call, const char* name) {
    calls.emplace_back(name);
    auto it = scriptedFailures_.find(call);
    if (it == scriptedFailures_.end() || it->second.empty()) {
        return false;
    }
    ScriptedFailure& next = it->second.front();
    if (next.succeedingCalls > 0) {
        --next.succeedingCalls;
        return false;
    }
    // Only a firing failure changes the last error here. A call that passes sets it itself, if at
    // all.
    lastError_ = next.lastError;
    it->second.pop_front();
    return true;
}

// Turns any path into the key form used by nodes_. Relative paths are joined to currentDirectory,
// then normalised and ASCII-lowercased: with currentDirectory "C:\Work", the path "..\A.txt"
// becomes "c:\a.txt".
std::u16string SimPlatform::Absolute(const std::u16string& path) const {
    const std::u16string full = IsAbsolute(path) ? path : currentDirectory + u"\\" + path;
    return Lower(Normalise(full));
}

// Creates every missing folder from the drive root down to path. Existing nodes, files included,
// are left as they are; new folders use their lower-case key as display path.
void SimPlatform::AddDirectory(const std::u16string& path) {
    const std::u16string key = Absolute(path);
    std::vector<std::u16string> chain;
    // The chain is gathered from the key upwards and created in reverse, so each folder's parent
    // exists before the folder.
    for (std::u16string k = key; !k.empty(); k = Parent(k)) {
        chain.push_back(k);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (nodes_.count(*it) == 0) {
            auto node = std::make_shared<Node>();
            node->directory = true;
            node->displayPath = *it;
            nodes_[*it] = node;
        }
    }
}

// Places a file at path after creating its folders. An existing node at that key, even a folder,
// is replaced by a new node; handles still open on the old node keep it.
void SimPlatform::AddFile(const std::u16string& path, const std::string& content) {
    const std::u16string key = Absolute(path);
    AddDirectory(Parent(key));
    auto node = std::make_shared<Node>();
    node->content = content;
    node->displayPath = key;
    nodes_[key] = node;
}

bool SimPlatform::DirectoryExists(const std::u16string& path) const {
    auto it = nodes_.find(Absolute(path));
    return it != nodes_.end() && it->second->directory;
}

bool SimPlatform::FileExists(const std::u16string& path) const {
    auto it = nodes_.find(Absolute(path));
    return it != nodes_.end() && !it->second->directory;
}

std::string SimPlatform::FileContent(const std::u16string& path) const {
    auto it = nodes_.find(Absolute(path));
    return it == nodes_.end() ? std::string() : it->second->content;
}

// Lists every key strictly below path, relative to it, in sorted order, with a trailing backslash
// on folders. The lower-case keys are listed, not the display paths. Example: root "c:\a" and key
// "c:\a\b\c.txt" give "b\c.txt".
std::vector<std::u16string> SimPlatform::ListTree(const std::u16string& path) const {
    const std::u16string root = Absolute(path);
    std::vector<std::u16string> out;
    for (const auto& [key, node] : nodes_) {
        if (key != root && Within(key, root)) {
            // A drive root already ends in a backslash; only for other roots is one more unit
            // skipped for the separator.
            std::u16string rel = key.substr(root.size() + (root.back() == u'\\' ? 0 : 1));
            out.push_back(node->directory ? rel + u"\\" : rel);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// FileExists and LoadLibraryExW's not-found check both need a file at the module's path, so a
// two-byte "MZ" file is created when none exists. Existing content is kept.
void SimPlatform::AddModule(const std::u16string& path, Module module) {
    if (!FileExists(path)) {
        AddFile(path, "MZ");
    }
    modules_[Absolute(path)] = std::move(module);
}

// Outcomes queue per program key, and ShellExecuteExW takes them first in, first out.
void SimPlatform::QueueChild(const std::u16string& programPath, ChildOutcome outcome) {
    children_[Absolute(programPath)].push_back(std::move(outcome));
}

SimPlatform::SimPlatform() { SetImageIdentity(kImageTimeDateStamp, kImageSizeOfImage, kImageCheckSum); }

namespace {
// The PE header starts at 0x80; its offset is stored at 0x3C, where a loader reads it.
constexpr std::size_t kSimPeOffset = 0x80;
void PutLe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}
} // namespace

// Rewrites the header buffer as a minimal image: "MZ", the PE offset, the "PE" signature, then,
// counted from the signature, the time stamp at +8, SizeOfImage at +80 and CheckSum at +88. These
// are the PE32 offsets of those fields.
void SimPlatform::SetImageIdentity(std::uint32_t timeDateStamp, std::uint32_t sizeOfImage, std::uint32_t checkSum) {
    imageHeaders_->fill(0);
    std::uint8_t* headers = imageHeaders_->data();
    headers[0] = 'M';
    headers[1] = 'Z';
    PutLe32(headers + 0x3C, kSimPeOffset);
    std::uint8_t* pe = headers + kSimPeOffset;
    pe[0] = 'P';
    pe[1] = 'E';
    PutLe32(pe + 8, timeDateStamp);
    PutLe32(pe + 80, sizeOfImage);
    PutLe32(pe + 88, checkSum);
}

// An image file: 0x200 bytes of the header buffer followed by rest.
std::string SimPlatform::FileOfImage(const std::string& rest) const {
    std::string bytes(reinterpret_cast<const char*>(imageHeaders_->data()), 0x200);
    return bytes + rest;
}

// The instance handle resolves to runningImage when it is set, otherwise to the module registered
// at modulePath. Every other handle must come from LoadLibraryExW and still be in loaded_.
const SimPlatform::Module* SimPlatform::ModuleOf(ModuleHandle module) const {
    if (module != nullptr && module == instance) {
        if (runningImage) {
            return &*runningImage;
        }
        auto it = modules_.find(Absolute(modulePath));
        return it == modules_.end() ? nullptr : &it->second;
    }
    auto it = loaded_.find(Id(module));
    return it == loaded_.end() ? nullptr : it->second;
}

// Sums the live files, mappings, views, loaded modules, processes, windows and tokens. Resource
// handles from FindResourceW and the instance are not counted.
int SimPlatform::OpenHandles() const {
    return static_cast<int>(files_.size() + mappings_.size() + views_.size() + loaded_.size() + processes_.size() +
                            windows_.size() + tokens_.size());
}

// Logged like the other calls but never scripted; it returns whatever the last failing call left.
std::uint32_t SimPlatform::GetLastError() {
    calls.emplace_back("GetLastError");
    return lastError_;
}

// Fails when the caller's size field is not sizeof(OsVersionInfo). Only the major and minor
// versions come from settings; the build and platform id are constant.
bool SimPlatform::GetVersionExW(OsVersionInfo* info) {
    if (FailIfScripted(PlatformCall::GetVersionExW, "GetVersionExW")) {
        return false;
    }
    if (info == nullptr || info->size != sizeof(OsVersionInfo)) {
        lastError_ = kErrorInsufficientBuffer;
        return false;
    }
    info->majorVersion = versionMajor;
    info->minorVersion = versionMinor;
    info->buildNumber = 7601;
    info->platformId = 2;
    return true;
}

// Only the instance handle has a file name here, and a size of zero fails at once.
std::uint32_t SimPlatform::GetModuleFileNameW(ModuleHandle module, char16_t* buffer, std::uint32_t size) {
    if (FailIfScripted(PlatformCall::GetModuleFileNameW, "GetModuleFileNameW")) {
        return 0;
    }
    if (module != instance) {
        lastError_ = kErrorInvalidHandle;
        return 0;
    }
    if (size == 0) {
        lastError_ = kErrorInsufficientBuffer;
        return 0;
    }
    // Like Vista and later: a path that does not fit is cut, terminated, and the full size returned.
    if (modulePath.size() + 1 > size) {
        std::copy(modulePath.begin(), modulePath.begin() + (size - 1), buffer);
        buffer[size - 1] = 0;
        lastError_ = kErrorInsufficientBuffer;
        return size;
    }
    return CopyOut(modulePath, buffer, size);
}

// A short buffer returns the size needed, terminator included, as CopyOut does.
std::uint32_t SimPlatform::GetTempPathW(std::uint32_t size, char16_t* buffer) {
    if (FailIfScripted(PlatformCall::GetTempPathW, "GetTempPathW")) {
        return 0;
    }
    return CopyOut(tempPath, buffer, size);
}

// Returns tickCount as set; time never advances on its own.
std::uint32_t SimPlatform::GetTickCount() {
    calls.emplace_back("GetTickCount");
    return tickCount;
}

// Formats from a string with an argument array only. Plain units are copied; %n gives "\r\n", %0
// ends the output, and other escapes such as %% give the unit after the percent sign. %1 to %99
// take that insert, in the form named between bangs: s (default), x or d. Example: "0x%1!x!" with
// insert number 500 gives "0x1f4".
std::uint32_t SimPlatform::FormatMessageW(std::uint32_t flags, const char16_t* source, char16_t* buffer,
                                          std::uint32_t size, const TemplateInsert* inserts, std::size_t insertCount) {
    calls.emplace_back("FormatMessageW");
    if (flags != (win32::kFormatMessageFromString | win32::kFormatMessageArgumentArray) || source == nullptr ||
        buffer == nullptr) {
        lastError_ = kErrorInvalidParameter;
        return 0;
    }
    std::u16string out;
    for (std::size_t i = 0; source[i] != 0; ++i) {
        const char16_t c = source[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        // source[i] is not the terminator, so reading source[i + 1] stays inside the text. A lone
        // '%' at the end is dropped.
        const char16_t next = source[i + 1];
        if (next == 0) {
            break;
        }
        if (next < u'1' || next > u'9') {
            ++i;
            if (next == u'0') {
                break; // %0 ends the output without a new line
            }
            if (next == u'n') {
                out += u"\r\n";
            } else {
                out += next; // %% and the other escapes give the character itself
            }
            continue;
        }
        std::size_t j = i + 1;
        std::size_t number = 0;
        // At most two digits are read, so "%123" means insert 12 followed by the text "3".
        while (source[j] >= u'0' && source[j] <= u'9' && j < i + 3) {
            number = number * 10 + static_cast<std::size_t>(source[j] - u'0');
            ++j;
        }
        char16_t form = u's';
        if (source[j] == u'!') {
            std::size_t end = j + 1;
            while (source[end] != 0 && source[end] != u'!') {
                ++end;
            }
            // The form must be exactly one unit between bangs, so "!ls!" and an unclosed "!x" both
            // fail with invalid parameter.
            if (source[end] != u'!' || end != j + 2) {
                lastError_ = kErrorInvalidParameter; // only the one-letter forms are modelled
                return 0;
            }
            form = source[j + 1];
            j = end + 1;
        }
        if (number == 0 || number > insertCount) {
            lastError_ = kErrorInvalidParameter;
            return 0;
        }
        const TemplateInsert& insert = inserts[number - 1];
        switch (form) {
        case u's':
            if (insert.text == nullptr) {
                lastError_ = kErrorInvalidParameter;
                return 0;
            }
            out += insert.text;
            break;
        case u'x':
            AppendHex(out, insert.number);
            break;
        case u'd':
            AppendDecimal(out, static_cast<std::int32_t>(insert.number));
            break;
        default:
            lastError_ = kErrorInvalidParameter;
            return 0;
        }
        // The loop's increment then lands on the first unit after the insert and its form.
        i = j - 1;
    }
    // When the output ends up empty, the call returns 0 with last error 0, which sets it apart
    // from the real failures.
    if (out.empty()) {
        lastError_ = 0;
        return 0;
    }
    // A short buffer fails without reporting the size needed, unlike CopyOut.
    if (out.size() + 1 > size) {
        lastError_ = kErrorInsufficientBuffer;
        return 0;
    }
    std::copy(out.begin(), out.end(), buffer);
    buffer[out.size()] = 0;
    return static_cast<std::uint32_t>(out.size());
}

// A code page as the simulator knows it: its exact characters (both ways) and the best fits WideCharToMultiByte
// makes without WC_NO_BEST_FIT_CHARS. Bytes 0x00-0x7F are ASCII in every one.
struct SimCodePage {
    std::uint32_t id;
    // Decides whether a byte from 0x80 up takes the following byte with it. toUnit keys are one or
    // two bytes, toBytes is the reverse map, and bestFit gives one ASCII byte for a unit that has
    // no exact form.
    bool (*isLeadByte)(unsigned char byte);
    std::map<std::string, char16_t> toUnit; // one or two bytes
    std::map<char16_t, std::string> toBytes;
    std::map<char16_t, char> bestFit;
};

namespace {

bool NoLeadBytes(unsigned char) { return false; }
bool LeadBytes932(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool LeadBytes936And950(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

// Registers a mapping both ways. A later call for the same unit replaces its bytes in toBytes.
void Exact(SimCodePage& page, const std::string& bytes, char16_t unit) {
    page.toUnit[bytes] = unit;
    page.toBytes[unit] = bytes;
}

// A few characters of each code page the tests use: enough for the brands they pass and the best fits the install
// tag's rule must keep away from a child's command line.
std::vector<SimCodePage> MakeSimCodePages() {
    std::vector<SimCodePage> pages;
    // Code page 1252 maps every byte from 0x80 up exactly through FromCp1252, so any byte sequence
    // decodes without '?'.
    SimCodePage cp1252{1252, NoLeadBytes, {}, {}, {}};
    for (int b = 0x80; b <= 0xFF; ++b) {
        Exact(cp1252, std::string(1, static_cast<char>(b)), FromCp1252(static_cast<unsigned char>(b)));
    }
    // The three units that 932 maps exactly (ideographic space, full-width hyphen-minus and
    // full-width quotation mark) best-fit here to a space, '-' and '"'. U+0100 best-fits to 'A'.
    cp1252.bestFit = {{0x3000, ' '}, {0xFF0D, '-'}, {0xFF02, '"'}, {0x0100, 'A'}};
    pages.push_back(cp1252);

    SimCodePage cp1253{1253, NoLeadBytes, {}, {}, {}};
    // Only these bytes of the 0xA0 to 0xB7 range are registered, each as the unit of the same
    // value; any other byte there decodes to '?'.
    for (int b : {0xA0, 0xA3, 0xA6, 0xA7, 0xA8, 0xA9, 0xAB, 0xAC, 0xAD, 0xB0, 0xB1, 0xB2, 0xB3, 0xB5, 0xB6, 0xB7}) {
        Exact(cp1253, std::string(1, static_cast<char>(b)), static_cast<char16_t>(b));
    }
    Exact(cp1253, "\xB4", 0x0384);       // GREEK TONOS where 1252 has the acute accent
    for (int b = 0xC1; b <= 0xFE; ++b) { // the Greek letters
        // 0xD2 is left out, so it decodes to '?' and no unit encodes to it.
        if (b != 0xD2) {
            // The letters run in order from U+0391: 0xC1 gives U+0391 and 0xFE gives U+03CE.
            Exact(cp1253, std::string(1, static_cast<char>(b)), static_cast<char16_t>(0x0391 + (b - 0xC1)));
        }
    }
    cp1253.bestFit = {{0x00B4, '/'}, {0x00E9, 'e'}};
    pages.push_back(cp1253);

    SimCodePage cp932{932, LeadBytes932, {}, {}, {}};
    // Half-width katakana are single bytes here: 0xA1 gives U+FF61 and 0xDF gives U+FF9F.
    for (int b = 0xA1; b <= 0xDF; ++b) { // half-width katakana
        Exact(cp932, std::string(1, static_cast<char>(b)), static_cast<char16_t>(0xFF61 + (b - 0xA1)));
    }
    Exact(cp932, "\x81\x40", 0x3000); // IDEOGRAPHIC SPACE
    Exact(cp932, "\x81\x7C", 0xFF0D); // FULLWIDTH HYPHEN-MINUS
    Exact(cp932, "\xFA\x57", 0xFF02); // FULLWIDTH QUOTATION MARK
    Exact(cp932, "\x83\x5B", 0x30BC); // katakana ZE
    Exact(cp932, "\x83\x8B", 0x30EB); // katakana RU
    Exact(cp932, "\x83\x7B", 0x30DC); // katakana BO
    Exact(cp932, "\x95\x5C", 0x8868); // a kanji whose second byte is a backslash
    cp932.bestFit = {{0x00AD, '-'}, {0x00E9, 'e'}};
    pages.push_back(cp932);

    SimCodePage cp936{936, LeadBytes936And950, {}, {}, {}};
    // 0x80 is below the lead-byte range of 936, so it decodes alone as one unit.
    Exact(cp936, "\x80", 0x20AC);
    Exact(cp936, "\xD6\xD0", 0x4E2D);
    Exact(cp936, "\xCE\xC4", 0x6587);
    cp936.bestFit = {{0x00AD, '-'}, {0x00E9, 'e'}};
    pages.push_back(cp936);

    SimCodePage cp950{950, LeadBytes936And950, {}, {}, {}};
    Exact(cp950, "\xA4\xA4", 0x4E2D);
    Exact(cp950, "\xA4\xE5", 0x6587);
    cp950.bestFit = {{0x00AD, '-'}, {0x00E9, 'e'}};
    pages.push_back(cp950);
    return pages;
}

// The table is built on first use and kept for the life of the process. An unknown id gives null,
// which both converters report as invalid parameter.
const SimCodePage* FindSimCodePage(std::uint32_t id) {
    static const std::vector<SimCodePage> pages = MakeSimCodePages();
    for (const SimCodePage& page : pages) {
        if (page.id == id) {
            return &page;
        }
    }
    return nullptr;
}

} // namespace

// The two symbolic code pages resolve to the configurable system and thread pages; any other id is
// looked up as given.
const SimCodePage* SimPlatform::CodePage(std::uint32_t codePage) const {
    if (codePage == win32::kCpAcp) {
        codePage = systemCodePage;
    } else if (codePage == win32::kCpThreadAcp) {
        codePage = threadCodePage;
    }
    return FindSimCodePage(codePage);
}

// Converts bytes to units, with no flags allowed. ASCII passes through, a lead byte takes the byte
// after it, and bytes with no mapping become '?' without the call failing. A destination size of 0
// only returns the number of units needed.
int SimPlatform::MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char* source, int sourceLength,
                                     char16_t* destination, int destinationSize) {
    calls.emplace_back("MultiByteToWideChar");
    const SimCodePage* page = CodePage(codePage);
    if (page == nullptr || flags != 0 || source == nullptr || destinationSize < 0) {
        lastError_ = kErrorInvalidParameter;
        return 0;
    }
    // -1 includes the terminator.
    const std::size_t count = sourceLength < 0 ? std::strlen(source) + 1 : static_cast<std::size_t>(sourceLength);
    if (count == 0) {
        lastError_ = kErrorInvalidParameter;
        return 0;
    }
    std::u16string units;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char byte = static_cast<unsigned char>(source[i]);
        if (byte < 0x80) {
            units += static_cast<char16_t>(byte);
            continue;
        }
        std::string bytes(1, source[i]);
        // A lead byte in the last position is looked up alone. Example in 932: "\x95\x5C" decodes
        // to the single unit U+8868, so its second byte is never read as a backslash.
        if (page->isLeadByte(byte) && i + 1 < count) {
            bytes += source[++i];
        }
        const auto found = page->toUnit.find(bytes);
        units += found != page->toUnit.end() ? found->second : u'?'; // the simulator's stand-in for unknown bytes
    }
    if (destinationSize == 0) {
        return static_cast<int>(units.size());
    }
    // A short destination fails with 122 and nothing is written.
    if (units.size() > static_cast<std::size_t>(destinationSize)) {
        lastError_ = kErrorInsufficientBuffer;
        return 0;
    }
    std::copy(units.begin(), units.end(), destination);
    return static_cast<int>(units.size());
}

// Encodes each unit by the first rule that applies: ASCII, exact mapping, best fit when
// WC_NO_BEST_FIT_CHARS is clear, then the default character. Example in 1253: U+00E9 has no exact
// form, so it becomes 'e'; with the flag it becomes the default '?' and usedDefaultChar is true.
int SimPlatform::WideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags, const char16_t* source,
                                     int sourceLength, char* destination, int destinationSize, const char* defaultChar,
                                     bool* usedDefaultChar) {
    calls.emplace_back("WideCharToMultiByte");
    const SimCodePage* page = CodePage(codePage);
    if (page == nullptr || source == nullptr || destinationSize < 0 || sourceLength == 0) {
        lastError_ = kErrorInvalidParameter;
        return 0;
    }
    // Any flag other than WC_NO_BEST_FIT_CHARS fails with ERROR_INVALID_FLAGS before anything is
    // converted.
    if ((flags & ~win32::kWcNoBestFitChars) != 0) {
        lastError_ = 1004; // ERROR_INVALID_FLAGS
        return 0;
    }
    std::size_t count = static_cast<std::size_t>(sourceLength);
    if (sourceLength < 0) {
        count = 0;
        while (source[count] != 0) {
            ++count;
        }
        ++count; // the terminator
    }
    std::string bytes;
    bool usedDefault = false;
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = source[i];
        if (unit < 0x80) {
            bytes += static_cast<char>(unit);
            continue;
        }
        const auto exact = page->toBytes.find(unit);
        if (exact != page->toBytes.end()) {
            bytes += exact->second;
            continue;
        }
        const auto fit = page->bestFit.find(unit);
        if ((flags & win32::kWcNoBestFitChars) == 0 && fit != page->bestFit.end()) {
            bytes += fit->second;
            continue;
        }
        // The default is a single byte, '?' when the caller passes none.
        bytes += defaultChar != nullptr ? *defaultChar : '?';
        usedDefault = true;
    }
    // usedDefaultChar is written on every conversion, even when false, and before the size checks.
    if (usedDefaultChar != nullptr) {
        *usedDefaultChar = usedDefault;
    }
    if (destinationSize == 0) {
        return static_cast<int>(bytes.size());
    }
    if (bytes.size() > static_cast<std::size_t>(destinationSize)) {
        lastError_ = kErrorInsufficientBuffer;
        return 0;
    }
    std::copy(bytes.begin(), bytes.end(), destination);
    return static_cast<int>(bytes.size());
}

// Only loading as a data file with no file handle is modelled. The path must be registered through
// AddModule: an existing but unregistered file fails as a bad image, and an absent one fails with
// file not found.
ModuleHandle SimPlatform::LoadLibraryExW(const char16_t* path, Handle file, std::uint32_t flags) {
    if (FailIfScripted(PlatformCall::LoadLibraryExW, "LoadLibraryExW")) {
        return nullptr;
    }
    if (path == nullptr || file != nullptr || flags != win32::kLoadLibraryAsDatafile) {
        lastError_ = kErrorInvalidParameter;
        return nullptr;
    }
    auto it = modules_.find(Absolute(path));
    if (it == modules_.end()) {
        lastError_ = FileExists(path) ? 193u /* ERROR_BAD_EXE_FORMAT */ : kErrorFileNotFound;
        return nullptr;
    }
    // Each load returns a new handle to the same Module, so two loads of one path need two
    // FreeLibrary calls.
    const std::uintptr_t handle = (nextHandle_ += 0x10000) | 2; // data-file modules are tagged like Windows does
    loaded_[handle] = &it->second;
    return AsHandle(handle);
}

// Only handles from LoadLibraryExW can be freed; the instance handle cannot.
bool SimPlatform::FreeLibrary(ModuleHandle module) {
    calls.emplace_back("FreeLibrary");
    if (loaded_.erase(Id(module)) == 0) {
        lastError_ = kErrorInvalidHandle;
        return false;
    }
    return true;
}

// Fails with 1812 when the module has no resources at all and with 1813 when the type is absent or
// has no ids. When the callback returns false it fails with 15106 and stops at that id.
bool SimPlatform::EnumResourceNamesW(ModuleHandle module, std::uint16_t type, EnumResourceNameProc proc,
                                     std::intptr_t context) {
    if (FailIfScripted(PlatformCall::EnumResourceNamesW, "EnumResourceNamesW")) {
        return false;
    }
    const Module* loaded = ModuleOf(module);
    if (loaded == nullptr) {
        lastError_ = kErrorInvalidHandle;
        return false;
    }
    if (loaded->resources.empty()) {
        lastError_ = kErrorResourceDataNotFound; // an image without a resource section
        return false;
    }
    auto type_it = loaded->resources.find(type);
    if (type_it == loaded->resources.end() || type_it->second.empty()) {
        lastError_ = kErrorResourceTypeNotFound;
        return false;
    }
    // The ids are copied before the callbacks run; each callback receives the platform and may
    // call it.
    std::vector<std::uint16_t> ids;
    for (const auto& entry : type_it->second) {
        ids.push_back(entry.first); // ascending, as the resource directory keeps integer ids
    }
    for (std::uint16_t id : ids) {
        if (!proc(*this, module, type, id, context)) {
            lastError_ = kErrorResourceEnumUserStop;
            return false;
        }
    }
    return true;
}

// Takes the id before the type. An absent type and an absent id both fail with 1814. Each call
// issues a new handle, a multiple of 16, that is never released.
ResourceHandle SimPlatform::FindResourceW(ModuleHandle module, std::uint16_t id, std::uint16_t type) {
    calls.emplace_back("FindResourceW");
    const Module* loaded = ModuleOf(module);
    if (loaded == nullptr) {
        lastError_ = kErrorInvalidHandle;
        return nullptr;
    }
    auto type_it = loaded->resources.find(type);
    if (type_it == loaded->resources.end() || type_it->second.count(id) == 0) {
        lastError_ = kErrorResourceNameNotFound;
        return nullptr;
    }
    const std::uintptr_t handle = ++nextHandle_ * 16;
    resources_[handle] = ResourceKey{loaded, type, id};
    return AsHandle(handle);
}

// The handle from FindResourceW doubles as the data handle. Only the module and the handle's
// existence are checked.
ResourceDataHandle SimPlatform::LoadResource(ModuleHandle module, ResourceHandle resource) {
    calls.emplace_back("LoadResource");
    if (ModuleOf(module) == nullptr || resources_.count(Id(resource)) == 0) {
        lastError_ = kErrorInvalidHandle;
        return nullptr;
    }
    return resource;
}

// Uses the module recorded by FindResourceW, not the one passed here. An RCDATA id listed in that
// module's unlockable set yields null without setting a last error.
const void* SimPlatform::LockResource(ResourceDataHandle data) {
    calls.emplace_back("LockResource");
    auto it = resources_.find(Id(data));
    if (it == resources_.end()) {
        return nullptr;
    }
    const auto* module = static_cast<const Module*>(it->second.module);
    if (it->second.type == win32::kRtRcdata && module->unlockable.count(it->second.id) != 0) {
        return nullptr;
    }
    // at() throws when the module no longer holds the type or id it had at FindResourceW.
    return module->resources.at(it->second.type).at(it->second.id).data();
}

std::uint32_t SimPlatform::SizeofResource(ModuleHandle module, ResourceHandle resource) {
    calls.emplace_back("SizeofResource");
    auto it = resources_.find(Id(resource));
    if (ModuleOf(module) == nullptr || it == resources_.end()) {
        lastError_ = kErrorInvalidHandle;
        return 0;
    }
    // The size comes from the module recorded at FindResourceW; the module argument only has to
    // resolve.
    const auto* owner = static_cast<const Module*>(it->second.module);
    return static_cast<std::uint32_t>(owner->resources.at(it->second.type).at(it->second.id).size());
}

// currentDirectory is returned in the case and form that SetCurrentDirectoryW stored.
std::uint32_t SimPlatform::GetCurrentDirectoryW(std::uint32_t size, char16_t* buffer) {
    if (FailIfScripted(PlatformCall::GetCurrentDirectoryW, "GetCurrentDirectoryW")) {
        return 0;
    }
    return CopyOut(currentDirectory, buffer, size);
}

// A path that is not an existing folder fails with file not found. The stored directory is
// normalised in the caller's case, with a trailing backslash only for a drive root.
bool SimPlatform::SetCurrentDirectoryW(const char16_t* path) {
    if (FailIfScripted(PlatformCall::SetCurrentDirectoryW, "SetCurrentDirectoryW")) {
        return false;
    }
    if (path == nullptr || !DirectoryExists(path)) {
        lastError_ = kErrorFileNotFound;
        return false;
    }
    // Keep the case and form the caller gave, as Windows does (without a trailing backslash).
    std::u16string full = IsAbsolute(path) ? Normalise(path) : Normalise(currentDirectory + u"\\" + path);
    if (full.size() > 3 && full.back() == u'\\') {
        full.pop_back();
    }
    currentDirectory = full;
    return true;
}

// The name's bytes are decoded as code page 1252 whatever systemCodePage holds; attributes are
// ignored.
Handle SimPlatform::CreateFileA(const char* name, std::uint32_t access, std::uint32_t shareMode,
                                std::uint32_t disposition, std::uint32_t attributes) {
    if (FailIfScripted(PlatformCall::CreateFileA, "CreateFileA")) {
        return InvalidHandleValue();
    }
    (void)attributes;
    std::u16string wide;
    for (const char* p = name; *p != 0; ++p) {
        wide += FromCp1252(static_cast<unsigned char>(*p));
    }
    return OpenNode(wide, access, shareMode, disposition);
}

// A null name becomes empty, which OpenNode rejects with path not found.
Handle SimPlatform::CreateFileW(const char16_t* name, std::uint32_t access, std::uint32_t shareMode,
                                std::uint32_t disposition, std::uint32_t attributes) {
    if (FailIfScripted(PlatformCall::CreateFileW, "CreateFileW")) {
        return InvalidHandleValue();
    }
    (void)attributes;
    return OpenNode(name == nullptr ? std::u16string() : std::u16string(name), access, shareMode, disposition);
}

// The parent must be an existing folder (else 3) and the target must not be a folder (else 5).
// Only CREATE_ALWAYS and OPEN_EXISTING are modelled, and handles are multiples of 4.
Handle SimPlatform::OpenNode(const std::u16string& name, std::uint32_t access, std::uint32_t shareMode,
                             std::uint32_t disposition) {
    if (name.empty()) {
        lastError_ = kErrorPathNotFound;
        return InvalidHandleValue();
    }
    const std::u16string key = Absolute(name);
    auto parent = nodes_.find(Parent(key));
    if (parent == nodes_.end() || !parent->second->directory) {
        lastError_ = kErrorPathNotFound;
        return InvalidHandleValue();
    }
    auto it = nodes_.find(key);
    if (it != nodes_.end() && it->second->directory) {
        lastError_ = kErrorAccessDenied;
        return InvalidHandleValue();
    }
    for (const auto& [handle, open] : files_) {
        if (open->key != key) {
            continue;
        }
        // Two handles may share a file only when neither writes and each allows reading to the
        // other; FILE_SHARE_WRITE is ignored. Two readers that both pass FILE_SHARE_READ succeed.
        // Opening for writing while another handle is open, or opening any handle beside a writer,
        // fails with ERROR_SHARING_VIOLATION.
        const bool theirsAllows = (access & win32::kGenericWrite) ? false : (open->shareMode & win32::kFileShareRead);
        const bool oursAllows = (open->access & win32::kGenericWrite) ? false : (shareMode & win32::kFileShareRead);
        if (!theirsAllows || !oursAllows) {
            lastError_ = 32; // ERROR_SHARING_VIOLATION
            return InvalidHandleValue();
        }
    }
    std::shared_ptr<Node> node;
    // CREATE_ALWAYS empties an existing node in place, so every handle already on it sees the
    // truncation. A new file uses its lower-case key as display path.
    if (disposition == win32::kCreateAlways) {
        if (it != nodes_.end()) {
            it->second->content.clear();
            node = it->second;
        } else {
            node = std::make_shared<Node>();
            node->displayPath = key;
            nodes_[key] = node;
        }
    } else if (disposition == win32::kOpenExisting) {
        if (it == nodes_.end()) {
            lastError_ = kErrorFileNotFound;
            return InvalidHandleValue();
        }
        node = it->second;
    } else {
        lastError_ = kErrorInvalidParameter;
        return InvalidHandleValue();
    }
    auto open = std::make_shared<OpenFile>();
    open->node = node;
    open->key = key;
    open->access = access;
    open->shareMode = shareMode;
    const std::uintptr_t handle = (++nextHandle_) * 4;
    files_[handle] = open;
    return AsHandle(handle);
}

// Every write appends all size bytes to the end of the content. The handle needs GENERIC_WRITE.
bool SimPlatform::WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t* written) {
    if (FailIfScripted(PlatformCall::WriteFile, "WriteFile")) {
        return false;
    }
    auto it = files_.find(Id(file));
    if (it == files_.end() || !(it->second->access & win32::kGenericWrite)) {
        lastError_ = it == files_.end() ? kErrorInvalidHandle : kErrorAccessDenied;
        return false;
    }
    it->second->node->content.append(static_cast<const char*>(data), size);
    if (written != nullptr) {
        *written = size;
    }
    return true;
}

// A null size pointer is reported as an invalid handle.
bool SimPlatform::GetFileSizeEx(Handle file, std::int64_t* size) {
    calls.emplace_back("GetFileSizeEx");
    auto it = files_.find(Id(file));
    if (it == files_.end() || size == nullptr) {
        lastError_ = kErrorInvalidHandle;
        return false;
    }
    *size = static_cast<std::int64_t>(it->second->node->content.size());
    return true;
}

// The name is decoded as 1252, as in CreateFileA. A folder gives access denied; a file with any
// handle open on it gives ERROR_SHARING_VIOLATION and is kept.
bool SimPlatform::DeleteFileA(const char* name) {
    calls.emplace_back("DeleteFileA");
    std::u16string wide;
    for (const char* p = name; *p != 0; ++p) {
        wide += FromCp1252(static_cast<unsigned char>(*p));
    }
    const std::u16string key = Absolute(wide);
    auto it = nodes_.find(key);
    if (it == nodes_.end() || it->second->directory) {
        lastError_ = it == nodes_.end() ? kErrorFileNotFound : kErrorAccessDenied;
        return false;
    }
    for (const auto& entry : files_) {
        if (entry.second->key == key) {
            lastError_ = 32; // ERROR_SHARING_VIOLATION: still open
            return false;
        }
    }
    nodes_.erase(it);
    return true;
}

// Closes a file, mapping, token or process handle, tried in that order. Windows close through
// DestroyWindow, views through UnmapViewOfFile and modules through FreeLibrary.
bool SimPlatform::CloseHandle(Handle handle) {
    calls.emplace_back("CloseHandle");
    if (files_.erase(Id(handle)) != 0 || mappings_.erase(Id(handle)) != 0 || tokens_.erase(Id(handle)) != 0) {
        return true;
    }
    auto process = processes_.find(Id(handle));
    if (process != processes_.end()) {
        processes_.erase(process);
        return true;
    }
    lastError_ = kErrorInvalidHandle;
    return false;
}

// The mapping holds the OpenFile, so it stays usable after the file handle is closed. A protection
// other than read-only is reported as an invalid handle, and an empty file fails with 1006.
Handle SimPlatform::CreateFileMappingW(Handle file, std::uint32_t protect) {
    if (FailIfScripted(PlatformCall::CreateFileMappingW, "CreateFileMappingW")) {
        return nullptr;
    }
    auto it = files_.find(Id(file));
    if (it == files_.end() || protect != win32::kPageReadOnly) {
        lastError_ = kErrorInvalidHandle;
        return nullptr;
    }
    if (it->second->node->content.empty()) {
        lastError_ = kErrorFileInvalid; // an empty file cannot be mapped
        return nullptr;
    }
    const std::uintptr_t handle = (++nextHandle_) * 4;
    mappings_[handle] = it->second;
    return AsHandle(handle);
}

// The view is a copy of the content at mapping time, so later writes do not show in it. The
// pointer stays valid until UnmapViewOfFile erases the copy.
const void* SimPlatform::MapViewOfFile(Handle mapping, std::uint32_t access) {
    if (FailIfScripted(PlatformCall::MapViewOfFile, "MapViewOfFile")) {
        return nullptr;
    }
    auto it = mappings_.find(Id(mapping));
    if (it == mappings_.end() || access != win32::kFileMapRead) {
        lastError_ = kErrorInvalidHandle;
        return nullptr;
    }
    auto copy = std::make_shared<std::string>(it->second->node->content);
    const void* view = copy->data();
    views_[view] = copy;
    return view;
}

bool SimPlatform::UnmapViewOfFile(const void* view) {
    calls.emplace_back("UnmapViewOfFile");
    if (views_.erase(view) == 0) {
        lastError_ = 487; // ERROR_INVALID_ADDRESS
        return false;
    }
    return true;
}

// Stores the wait's limit and alertable flag on the run record. A child marked outlivesWait times
// out on any finite limit and keeps running. An infinite wait, or any wait on a child without that
// mark, ends the child.
std::uint32_t SimPlatform::WaitForSingleObjectEx(Handle handle, std::uint32_t milliseconds, bool alertable) {
    calls.emplace_back("WaitForSingleObjectEx");
    auto it = processes_.find(Id(handle));
    if (it == processes_.end()) {
        lastError_ = kErrorInvalidHandle;
        return win32::kWaitFailed;
    }
    runs[it->second->run].waitLimit = milliseconds;
    runs[it->second->run].waitAlertable = alertable;
    if (it->second->outcome.outlivesWait && milliseconds != win32::kInfinite) {
        return win32::kWaitTimeout;
    }
    it->second->ended = true;
    return win32::kWaitObject0;
}

// A scripted exitCodeError fails with that last error. Otherwise the result is STILL_ACTIVE until
// a wait has ended the child.
bool SimPlatform::GetExitCodeProcess(Handle process, std::uint32_t* exitCode) {
    calls.emplace_back("GetExitCodeProcess");
    auto it = processes_.find(Id(process));
    if (it == processes_.end() || exitCode == nullptr) {
        lastError_ = kErrorInvalidHandle;
        return false;
    }
    if (it->second->outcome.exitCodeError) {
        lastError_ = *it->second->outcome.exitCodeError;
        return false;
    }
    *exitCode = it->second->ended ? it->second->outcome.exitCode : kStillActive;
    return true;
}

// Only a null name resolves, to the instance; any named module gives null.
ModuleHandle SimPlatform::GetModuleHandleW(const char16_t* name) {
    calls.emplace_back("GetModuleHandleW");
    return name == nullptr ? instance : nullptr;
}

// Only the "STATIC" class can be created, and windowCreationFails forces
// ERROR_CANNOT_FIND_WND_CLASS. The other arguments are ignored.
WindowHandle SimPlatform::CreateWindowExW(std::uint32_t exStyle, const char16_t* className, const char16_t* windowName,
                                          std::uint32_t style, int x, int y, int width, int height, WindowHandle parent,
                                          void* menu, ModuleHandle module, void* param) {
    calls.emplace_back("CreateWindowExW");
    (void)exStyle, (void)windowName, (void)x, (void)y, (void)width, (void)height, (void)parent, (void)menu,
        (void)module, (void)param, (void)style;
    if (windowCreationFails || className == nullptr || std::u16string(className) != u"STATIC") {
        lastError_ = 1407; // ERROR_CANNOT_FIND_WND_CLASS
        return nullptr;
    }
    ++windowsCreated;
    const std::uintptr_t handle = (++nextHandle_) * 4;
    windows_.insert(handle);
    return AsHandle(handle);
}

// foregroundCalled is set even for an unknown window; the result only tells whether the handle is
// live.
bool SimPlatform::SetForegroundWindow(WindowHandle window) {
    calls.emplace_back("SetForegroundWindow");
    foregroundCalled = true;
    return windows_.count(Id(window)) != 0;
}

bool SimPlatform::DestroyWindow(WindowHandle window) {
    calls.emplace_back("DestroyWindow");
    if (windows_.erase(Id(window)) == 0) {
        lastError_ = 1400; // ERROR_INVALID_WINDOW_HANDLE
        return false;
    }
    ++windowsDestroyed;
    return true;
}

// Reads the strings map for the instance only; another module fails with 1813. The lookup comes
// before the buffer check, so an absent string with a null buffer still reports 1814, or nothing.
int SimPlatform::LoadStringW(ModuleHandle module, std::uint32_t id, char16_t* buffer, int size) {
    if (FailIfScripted(PlatformCall::LoadStringW, "LoadStringW")) {
        return 0;
    }
    if (module != instance) {
        lastError_ = kErrorResourceTypeNotFound;
        return 0;
    }
    auto it = strings.find(id);
    if (it == strings.end() || it->second.empty()) {
        // Strings are stored in blocks of 16: a missing block is a missing resource; an empty entry of a block that
        // exists fails without touching the last error.
        const bool blockExists = std::any_of(strings.begin(), strings.end(), [id](const auto& entry) {
            // Example: id 7330 lies in block 458 (7330 / 16), so any non-empty string with an id
            // from 7328 to 7343 makes the block exist.
            return entry.first / 16 == id / 16 && !entry.second.empty();
        });
        if (!blockExists) {
            lastError_ = kErrorResourceNameNotFound;
        }
        return 0;
    }
    if (buffer == nullptr || size <= 0) {
        lastError_ = kErrorInvalidParameter;
        return 0;
    }
    // Text that does not fit is cut: "Hello world" with a size of 5 copies "Hell" plus a
    // terminator and returns 4.
    const std::size_t count = std::min<std::size_t>(it->second.size(), static_cast<std::size_t>(size - 1));
    std::copy(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(count), buffer);
    buffer[count] = 0;
    return static_cast<int>(count);
}

// Each box shown is recorded in boxes and answered with IDOK. A nonzero messageBoxError makes
// every box fail with that last error instead.
int SimPlatform::MessageBoxW(WindowHandle owner, const char16_t* text, const char16_t* caption, std::uint32_t type) {
    calls.emplace_back("MessageBoxW");
    if (messageBoxError != 0) {
        lastError_ = messageBoxError;
        return 0;
    }
    boxes.push_back(Box{text, caption, type, owner});
    return 1; // IDOK
}

// Adds 0x20 to ASCII capitals, to 0xC0 to 0xDE except 0xD7, to 0x410 to 0x42F, and to 0x391 to
// 0x3A9 except 0x3A2. It adds 0x50 to 0x400 to 0x40F. So U+0416 gives U+0436 and U+0401 gives
// U+0451.
char16_t SimPlatform::CharLowerW(char16_t c) {
    calls.emplace_back("CharLowerW");
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x410 && c <= 0x42F) ||
        (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)) {
        return static_cast<char16_t>(c + 0x20);
    }
    if (c >= 0x400 && c <= 0x40F) {
        return static_cast<char16_t>(c + 0x50);
    }
    // Latin Extended-A pairs: the capital first, on an even code point up to U+0137 and from U+014A to U+0177, on an
    // odd one from U+0139 to U+0148 and from U+0179 to U+017E. U+0130 (dotted capital I) is left as it is.
    const bool evenPair = (c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177);
    const bool oddPair = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // Example: U+0100 is even in the first range, so it gives U+0101; U+0139 is odd in the third
    // range, so it gives U+013A.
    if ((evenPair && (c & 1) == 0) || (oddPair && (c & 1) == 1)) {
        return static_cast<char16_t>(c + 1);
    }
    if (c == 0x178) {
        return 0xFF; // Y with diaeresis pairs with U+00FF
    }
    return c;
}

// Reads an absolute descriptor into `out`; false when it is not one (the revision) or its DACL is malformed.
bool ReadDescriptor(const void* descriptor, SimPlatform::Descriptor& out);

// Returns an error code, 0 on success, rather than a Boolean. It refuses a relative path (161), an
// existing folder (183) or file (80), and a file as nearest existing ancestor (3). The descriptor
// is read before anything is created, so a bad one leaves the tree unchanged.
int SimPlatform::SHCreateDirectoryExW(WindowHandle owner, const char16_t* path, const SecurityAttributes* attributes) {
    (void)owner;
    if (FailIfScripted(PlatformCall::SHCreateDirectoryExW, "SHCreateDirectoryExW")) {
        return ShellFailure(lastError_);
    }
    if (path == nullptr || !IsAbsolute(path)) {
        lastError_ = kErrorBadPathname;
        return static_cast<int>(lastError_);
    }
    const std::u16string key = Absolute(path);
    auto it = nodes_.find(key);
    if (it != nodes_.end()) {
        lastError_ = it->second->directory ? kErrorAlreadyExists : kErrorFileExists;
        return static_cast<int>(lastError_);
    }
    // The nearest existing ancestor must be a directory.
    for (std::u16string k = Parent(key); !k.empty(); k = Parent(k)) {
        auto parent = nodes_.find(k);
        if (parent == nodes_.end()) {
            continue;
        }
        if (!parent->second->directory) {
            lastError_ = kErrorPathNotFound;
            return static_cast<int>(lastError_);
        }
        break;
    }
    std::shared_ptr<Descriptor> descriptor;
    if (attributes != nullptr && attributes->securityDescriptor != nullptr) {
        descriptor = std::make_shared<Descriptor>();
        if (!ReadDescriptor(attributes->securityDescriptor, *descriptor)) {
            lastError_ = kErrorInvalidSecurityDescr;
            return static_cast<int>(lastError_);
        }
    }
    AddDirectory(key);
    // The new folder's display path is the text the caller passed, not the lower-case key that
    // AddDirectory stored.
    nodes_[key]->displayPath = path;
    // Only the last folder of the path receives the descriptor; the parents made on the way take the default.
    nodes_[key]->descriptor = descriptor;
    // The hook may call the platform. The last error is restored afterwards, so the caller sees
    // the value this call left.
    if (onDirectoryCreated) {
        const std::uint32_t saved = lastError_;
        onDirectoryCreated(*this, path);
        lastError_ = saved;
    }
    return 0;
}

// Only deletion is modelled. from is a series of terminated texts ending with an empty one; each
// item is removed with everything below it. An absent item returns 2, after the earlier items are
// already gone, and open handles are not checked.
int SimPlatform::SHFileOperationW(FileOperation* operation) {
    if (FailIfScripted(PlatformCall::SHFileOperationW, "SHFileOperationW")) {
        return ShellFailure(lastError_);
    }
    if (operation == nullptr || operation->func != win32::kFoDelete || operation->from == nullptr) {
        return static_cast<int>(kErrorInvalidParameter);
    }
    // The flags are recorded for every deletion that passes the argument checks, before any item
    // is looked up.
    deleteFlags.push_back(operation->flags);
    for (const char16_t* p = operation->from; *p != 0; p += Length(p) + 1) {
        const std::u16string key = Absolute(p);
        if (nodes_.count(key) == 0) {
            return static_cast<int>(kErrorFileNotFound);
        }
        for (auto it = nodes_.begin(); it != nodes_.end();) {
            if (Within(it->first, key)) {
                it = nodes_.erase(it);
            } else {
                ++it;
            }
        }
    }
    return 0;
}

// The run is recorded before anything can fail. A queued outcome for the program is used first;
// without one, an existing file starts with a default-constructed outcome and an absent file fails
// with file not found.
bool SimPlatform::ShellExecuteExW(ShellExecuteRequest* request) {
    calls.emplace_back("ShellExecuteExW");
    ChildRun run;
    run.file = request->file ? request->file : u"";
    run.parameters = request->parameters ? request->parameters : u"";
    run.directory = request->directory ? request->directory : u"";
    run.verb = request->verb ? request->verb : u"";
    run.mask = request->mask;
    run.show = request->show;
    runs.push_back(run);
    request->process = nullptr;

    ChildOutcome outcome;
    auto queued = children_.find(Absolute(run.file));
    if (queued != children_.end() && !queued->second.empty()) {
        outcome = queued->second.front();
        queued->second.erase(queued->second.begin());
    } else if (!FileExists(run.file)) {
        outcome.startError = kErrorFileNotFound;
    }
    if (outcome.startError) {
        lastError_ = *outcome.startError;
        return false;
    }
    // onStart runs after a successful start and before any process handle exists, with the
    // platform as argument.
    if (outcome.onStart) {
        outcome.onStart(*this);
    }
    // With noProcessHandle the call succeeds and request->process stays null.
    if (outcome.noProcessHandle) {
        return true;
    }
    auto process = std::make_shared<Process>();
    process->outcome = outcome;
    process->run = runs.size() - 1;
    const std::uintptr_t handle = (++nextHandle_) * 4;
    processes_[handle] = process;
    request->process = AsHandle(handle);
    return true;
}

// Cuts at the last backslash: "C:\a\b.txt" gives "C:\a", "C:\a" gives "C:\", and "\a" gives "\".
// Text without a backslash is emptied, and a root "C:\" or "\" returns false unchanged.
bool SimPlatform::PathRemoveFileSpecW(char16_t* path) {
    calls.emplace_back("PathRemoveFileSpecW");
    if (path == nullptr || path[0] == 0) {
        return false;
    }
    const std::size_t length = Length(path);
    std::size_t slash = length;
    for (std::size_t i = 0; i < length; ++i) {
        if (path[i] == u'\\') {
            slash = i;
        }
    }
    if (slash == length) {
        path[0] = 0; // no backslash: the whole text is the file name
        return true;
    }
    if (slash == 0 || (slash == 2 && path[1] == u':')) {
        if (path[slash + 1] == 0) {
            return false; // a root stays as it is
        }
        path[slash + 1] = 0;
        return true;
    }
    path[slash] = 0;
    return true;
}

// Unescapes a copy in place and keeps the length UrlUnescape reports. A short buffer sets *size to
// that length plus the terminator and returns E_POINTER. On success *size gets the length alone
// and the call returns 0.
std::uint32_t SimPlatform::UrlUnescapeW(const char16_t* url, char16_t* unescaped, std::uint32_t* size,
                                        std::uint32_t flags) {
    calls.emplace_back("UrlUnescapeW");
    if (url == nullptr || unescaped == nullptr || size == nullptr || flags != 0) {
        return 0x80070057u; // E_INVALIDARG
    }
    std::u16string out(url);
    out.resize(UrlUnescape(out.data(), out.size(), &out[0]));
    if (out.size() + 1 > *size) {
        *size = static_cast<std::uint32_t>(out.size() + 1);
        return kEPointer;
    }
    std::copy(out.begin(), out.end(), unescaped);
    unescaped[out.size()] = 0;
    *size = static_cast<std::uint32_t>(out.size());
    return 0;
}

// ---- Security: the binary forms of SIDs, ACLs and absolute descriptors, as Windows lays them out -------------

namespace {

constexpr std::uint8_t kAccessAllowedAceType = 0;
constexpr std::uint8_t kInheritOnlyAce = 0x8;
constexpr std::uint16_t kSeDaclPresent = 0x0004;
constexpr std::uint16_t kSeDaclDefaulted = 0x0008;
// Rights that a folder's entry must grant before CreateAsOtherUser may add a file or a subfolder
// there.
constexpr std::uint32_t kFileAddFile = 0x2;
constexpr std::uint32_t kFileAddSubdirectory = 0x4;
// SIDs whose entries CreateAsOtherUser applies to any user, in addition to the user's own SID.
constexpr const char* kEveryoneSid = "S-1-1-0";
constexpr const char* kUsersSid = "S-1-5-32-545";

// SECURITY_DESCRIPTOR in its absolute form.
struct DescriptorLayout {
    std::uint8_t revision;
    std::uint8_t sbz1;
    std::uint16_t control;
    // The owner, group, SACL and DACL are pointers, so the layout's size follows the pointer
    // width; the static_assert checks it against kSecurityDescriptorMinLength.
    void* owner;
    void* group;
    void* sacl;
    void* dacl;
};
static_assert(sizeof(DescriptorLayout) == win32::kSecurityDescriptorMinLength, "SECURITY_DESCRIPTOR layout");

// Little-endian readers and writers for ACL, ACE and SID fields. Put16 keeps only the low 16 bits
// of value.
std::uint16_t Get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}
void Put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// "S-1-5-21-..." as bytes: revision 1, count, 48-bit big-endian authority, little-endian sub-authorities.
std::vector<std::uint8_t> SidBytes(const std::string& text) {
    std::vector<std::uint32_t> parts;
    // Parsing starts after "S-", and each field must be decimal, since std::stoul throws
    // otherwise. Example: "S-1-5-32-545" gives the parts 1, 5, 32, 545 and 16 bytes: 01 02, the
    // authority 5 in the last of six bytes, then 32 and 545 little-endian.
    std::size_t at = 2;
    while (at < text.size()) {
        std::size_t end = text.find('-', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        parts.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(at, end - at))));
        at = end + 1;
    }
    // The text needs at least a revision and an authority. Only the authority's low byte is
    // stored, so authorities above 255 cannot be represented.
    std::vector<std::uint8_t> out(8 + 4 * (parts.size() - 2), 0);
    out[0] = static_cast<std::uint8_t>(parts[0]);
    out[1] = static_cast<std::uint8_t>(parts.size() - 2);
    out[7] = static_cast<std::uint8_t>(parts[1]);
    for (std::size_t i = 2; i < parts.size(); ++i) {
        Put32(out.data() + 8 + 4 * (i - 2), parts[i]);
    }
    return out;
}

// The SID at `sid` as text; empty when it is not a valid SID.
std::string SidText(const void* sid) {
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    // A SID must have revision 1 and at most 15 sub-authorities; the 48-bit authority is read
    // big-endian. SidText(SidBytes(t)) gives t back for authorities below 256.
    if (bytes == nullptr || bytes[0] != 1 || bytes[1] > 15) {
        return {};
    }
    std::uint64_t authority = 0;
    for (int i = 2; i < 8; ++i) {
        authority = (authority << 8) | bytes[i];
    }
    std::string text = "S-1-" + std::to_string(authority);
    for (std::size_t i = 0; i < bytes[1]; ++i) {
        text += "-" + std::to_string(Get32(bytes + 8 + 4 * i));
    }
    return text;
}

// Takes the length from the count byte alone, without checking the SID: a count of 2 gives 16.
std::size_t SidLength(const void* sid) {
    return 8 + 4 * static_cast<std::size_t>(static_cast<const std::uint8_t*>(sid)[1]);
}

} // namespace

// Reads the descriptor header by value. An absent DACL, or one marked present with a null pointer,
// gives an empty entry list. Every entry must be access-allowed, at least 16 bytes long and inside
// the ACL's size, or the result is false.
bool ReadDescriptor(const void* descriptor, SimPlatform::Descriptor& out) {
    DescriptorLayout layout;
    std::memcpy(&layout, descriptor, sizeof(layout));
    if (layout.revision != win32::kSecurityDescriptorRevision) {
        return false;
    }
    out.daclPresent = (layout.control & kSeDaclPresent) != 0;
    out.daclProtected = (layout.control & win32::kSeDaclProtected) != 0;
    out.dacl.clear();
    if (!out.daclPresent || layout.dacl == nullptr) {
        return true;
    }
    const auto* acl = static_cast<const std::uint8_t*>(layout.dacl);
    // ACL header: revision, a reserved byte, the total size at offset 2 and the entry count at
    // offset 4; entries start at offset 8.
    const std::size_t aclSize = Get16(acl + 2);
    const std::size_t count = Get16(acl + 4);
    std::size_t offset = 8;
    for (std::size_t i = 0; i < count; ++i) {
        if (offset + 8 > aclSize) {
            return false;
        }
        const std::uint8_t* ace = acl + offset;
        const std::size_t aceSize = Get16(ace + 2);
        if (ace[0] != kAccessAllowedAceType || aceSize < 8 + 8 || offset + aceSize > aclSize) {
            return false;
        }
        SimPlatform::Ace entry;
        entry.flags = ace[1];
        entry.mask = Get32(ace + 4);
        // An entry whose SID is not valid gets empty text, which CreateAsOtherUser never matches.
        entry.sid = SidText(ace + 8);
        out.dacl.push_back(entry);
        offset += aceSize;
    }
    return true;
}

// The pseudo-handle -1 is not tracked and needs no close; OpenProcessToken accepts only this
// handle.
Handle SimPlatform::GetCurrentProcess() {
    calls.emplace_back("GetCurrentProcess");
    return AsHandle(static_cast<std::uintptr_t>(-1));
}

// Each token is a new handle that OpenHandles counts until CloseHandle.
bool SimPlatform::OpenProcessToken(Handle process, std::uint32_t desiredAccess, Handle* token) {
    if (FailIfScripted(PlatformCall::OpenProcessToken, "OpenProcessToken")) {
        return false;
    }
    if (process != AsHandle(static_cast<std::uintptr_t>(-1)) || token == nullptr || desiredAccess == 0) {
        lastError_ = kErrorInvalidParameter;
        return false;
    }
    const std::uintptr_t handle = (++nextHandle_) * 4;
    tokens_.insert(handle);
    *token = AsHandle(handle);
    return true;
}

// Answers TokenUser only. Once token and class are valid, returnLength is set to the size needed,
// so a first call with a null buffer fails with 122 and returns the size to allocate.
bool SimPlatform::GetTokenInformation(Handle token, std::uint32_t informationClass, void* information,
                                      std::uint32_t length, std::uint32_t* returnLength) {
    if (FailIfScripted(PlatformCall::GetTokenInformation, "GetTokenInformation")) {
        return false;
    }
    if (tokens_.count(Id(token)) == 0 || informationClass != win32::kTokenUser || returnLength == nullptr) {
        lastError_ = tokens_.count(Id(token)) == 0 ? kErrorInvalidHandle : kErrorInvalidParameter;
        return false;
    }
    const std::vector<std::uint8_t> sid = SidBytes(userSid);
    const std::uint32_t needed = static_cast<std::uint32_t>(sizeof(TokenUserHeader) + sid.size());
    *returnLength = needed;
    if (information == nullptr || length < needed) {
        lastError_ = kErrorInsufficientBuffer;
        return false;
    }
    auto* bytes = static_cast<std::uint8_t*>(information);
    // The SID is written right after the header, and the header's pointer points to that copy
    // inside the caller's buffer.
    std::memcpy(bytes + sizeof(TokenUserHeader), sid.data(), sid.size());
    TokenUserHeader header{bytes + sizeof(TokenUserHeader), 0};
    std::memcpy(bytes, &header, sizeof(header));
    return true;
}

// Knows only LocalSystem and BuiltinAdministrators. A null or short buffer fails with 122 and sets
// *sidSize to the length needed.
bool SimPlatform::CreateWellKnownSid(std::uint32_t sidType, void* sid, std::uint32_t* sidSize) {
    if (FailIfScripted(PlatformCall::CreateWellKnownSid, "CreateWellKnownSid")) {
        return false;
    }
    const char* text = sidType == win32::kWinLocalSystemSid             ? kSystemSid
                       : sidType == win32::kWinBuiltinAdministratorsSid ? kAdministratorsSid
                                                                        : nullptr;
    if (text == nullptr || sidSize == nullptr) {
        lastError_ = kErrorInvalidParameter;
        return false;
    }
    const std::vector<std::uint8_t> bytes = SidBytes(text);
    if (sid == nullptr || *sidSize < bytes.size()) {
        *sidSize = static_cast<std::uint32_t>(bytes.size());
        lastError_ = kErrorInsufficientBuffer;
        return false;
    }
    std::memcpy(sid, bytes.data(), bytes.size());
    *sidSize = static_cast<std::uint32_t>(bytes.size());
    return true;
}

// Writes a zero-filled 8-byte header holding the revision and total length, with an entry count of
// 0. A length below 8 fails with 122; a length above 0xFFFF or a wrong revision fails with 87.
bool SimPlatform::InitializeAcl(void* acl, std::uint32_t length, std::uint32_t revision) {
    if (FailIfScripted(PlatformCall::InitializeAcl, "InitializeAcl")) {
        return false;
    }
    if (acl == nullptr || length < 8 || length > 0xFFFF || revision != win32::kAclRevision) {
        lastError_ = length < 8 ? kErrorInsufficientBuffer : kErrorInvalidParameter;
        return false;
    }
    auto* bytes = static_cast<std::uint8_t*>(acl);
    std::memset(bytes, 0, 8);
    bytes[0] = static_cast<std::uint8_t>(revision);
    Put16(bytes + 2, length);
    return true;
}

// Finds the end of the existing entries by adding up their sizes, then appends one entry of 8
// bytes plus the SID. Example: a 32-byte ACL holds exactly one entry for a 16-byte SID, since 8 +
// 24 = 32.
bool SimPlatform::AddAccessAllowedAceEx(void* acl, std::uint32_t revision, std::uint32_t aceFlags,
                                        std::uint32_t accessMask, const void* sid) {
    if (FailIfScripted(PlatformCall::AddAccessAllowedAceEx, "AddAccessAllowedAceEx")) {
        return false;
    }
    auto* bytes = static_cast<std::uint8_t*>(acl);
    if (bytes == nullptr || bytes[0] != win32::kAclRevision || revision != win32::kAclRevision) {
        lastError_ = kErrorInvalidAcl;
        return false;
    }
    if (SidText(sid).empty()) {
        lastError_ = kErrorInvalidSid;
        return false;
    }
    const std::size_t aclSize = Get16(bytes + 2);
    const std::size_t count = Get16(bytes + 4);
    std::size_t offset = 8;
    for (std::size_t i = 0; i < count; ++i) {
        offset += Get16(bytes + offset + 2);
    }
    const std::size_t aceSize = 8 + SidLength(sid);
    if (offset + aceSize > aclSize) {
        lastError_ = kErrorAllottedSpaceExceeded;
        return false;
    }
    std::uint8_t* ace = bytes + offset;
    ace[0] = kAccessAllowedAceType;
    ace[1] = static_cast<std::uint8_t>(aceFlags);
    Put16(ace + 2, static_cast<std::uint32_t>(aceSize));
    Put32(ace + 4, accessMask);
    std::memcpy(ace + 8, sid, SidLength(sid));
    Put16(bytes + 4, static_cast<std::uint32_t>(count + 1));
    return true;
}

// Writes a zeroed absolute descriptor that carries only the revision: no owner, group, SACL or
// DACL.
bool SimPlatform::InitializeSecurityDescriptor(void* descriptor, std::uint32_t revision) {
    if (FailIfScripted(PlatformCall::InitializeSecurityDescriptor, "InitializeSecurityDescriptor")) {
        return false;
    }
    if (descriptor == nullptr || revision != win32::kSecurityDescriptorRevision) {
        lastError_ = kErrorInvalidParameter;
        return false;
    }
    DescriptorLayout layout = {};
    layout.revision = static_cast<std::uint8_t>(revision);
    std::memcpy(descriptor, &layout, sizeof(layout));
    return true;
}

// Stores the DACL pointer, not a copy, so the ACL must outlive every use of the descriptor. Both
// DACL bits are cleared first; then present, and defaulted if asked, are set again.
bool SimPlatform::SetSecurityDescriptorDacl(void* descriptor, bool daclPresent, void* dacl, bool daclDefaulted) {
    if (FailIfScripted(PlatformCall::SetSecurityDescriptorDacl, "SetSecurityDescriptorDacl")) {
        return false;
    }
    DescriptorLayout layout;
    std::memcpy(&layout, descriptor, sizeof(layout));
    if (layout.revision != win32::kSecurityDescriptorRevision) {
        lastError_ = kErrorInvalidSecurityDescr;
        return false;
    }
    layout.control = static_cast<std::uint16_t>(layout.control & ~(kSeDaclPresent | kSeDaclDefaulted));
    if (daclPresent) {
        layout.control =
            static_cast<std::uint16_t>(layout.control | kSeDaclPresent | (daclDefaulted ? kSeDaclDefaulted : 0));
        layout.dacl = dacl;
    } else {
        layout.dacl = nullptr;
    }
    std::memcpy(descriptor, &layout, sizeof(layout));
    return true;
}

// Any bit of bitsOfInterest outside 0x3F00 makes the call fail. Otherwise each bit of interest
// takes its value from bitsToSet.
bool SimPlatform::SetSecurityDescriptorControl(void* descriptor, std::uint16_t bitsOfInterest,
                                               std::uint16_t bitsToSet) {
    if (FailIfScripted(PlatformCall::SetSecurityDescriptorControl, "SetSecurityDescriptorControl")) {
        return false;
    }
    DescriptorLayout layout;
    std::memcpy(&layout, descriptor, sizeof(layout));
    // Only the inheritance bits may be set this way.
    if (layout.revision != win32::kSecurityDescriptorRevision || (bitsOfInterest & ~0x3F00u) != 0) {
        lastError_ = kErrorInvalidParameter;
        return false;
    }
    layout.control = static_cast<std::uint16_t>((layout.control & ~bitsOfInterest) | (bitsToSet & bitsOfInterest));
    std::memcpy(descriptor, &layout, sizeof(layout));
    return true;
}

// Null for an absent path and for a node that took the default descriptor.
const SimPlatform::Descriptor* SimPlatform::DescriptorOf(const std::u16string& path) const {
    auto it = nodes_.find(Absolute(path));
    return it == nodes_.end() ? nullptr : it->second->descriptor.get();
}

// Creates a file or folder as another account whose SID is sid would. Fails when the key exists or
// when the parent is not an existing folder.
bool SimPlatform::CreateAsOtherUser(const std::u16string& path, bool directory, const std::string& sid) {
    const std::u16string key = Absolute(path);
    auto parent = nodes_.find(Parent(key));
    if (nodes_.count(key) != 0 || parent == nodes_.end() || !parent->second->directory) {
        return false;
    }
    const std::uint32_t needed = directory ? kFileAddSubdirectory : kFileAddFile;
    // granted is only ever set, never cleared. The result is therefore false only when the walk
    // stops at a protected present DACL and no entry seen on the way gave the right.
    bool granted = false;
    bool decided = false;
    // From the parent up: an entry counts on the parent itself unless it is inherit-only, and on a folder further
    // up only when it passes to folders. A protected descriptor ends the walk.
    for (std::u16string k = Parent(key); !k.empty() && !decided; k = Parent(k)) {
        auto it = nodes_.find(k);
        if (it == nodes_.end() || !it->second->descriptor) {
            continue;
        }
        const Descriptor& descriptor = *it->second->descriptor;
        // Example: a parent whose protected DACL holds only an entry for some other SID grants
        // nothing, ends the walk and so refuses the creation.
        const bool isParent = k == Parent(key);
        for (const Ace& ace : descriptor.dacl) {
            const bool applies =
                isParent ? (ace.flags & kInheritOnlyAce) == 0 : (ace.flags & win32::kContainerInheritAce) != 0;
            const bool forUser = ace.sid == sid || ace.sid == kEveryoneSid || ace.sid == kUsersSid;
            if (applies && forUser && (ace.mask & needed) == needed) {
                granted = true;
            }
        }
        // A present DACL that is protected decides alone; a missing DACL grants everyone everything.
        if (!descriptor.daclPresent) {
            granted = true;
        }
        decided = descriptor.daclProtected || !descriptor.daclPresent;
    }
    if (!decided) {
        granted = true; // the shared temporary folder: every user may create inside
    }
    if (!granted) {
        return false;
    }
    if (directory) {
        AddDirectory(key);
    } else {
        // The planted file always holds the same text.
        AddFile(key, "planted by another user");
    }
    return true;
}
