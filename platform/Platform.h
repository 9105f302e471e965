// The platform seam: every operating-system call the stub makes, one method each, Win32 names and meanings.
#pragma once

#include <cstddef>
#include <cstdint>

// Opaque handles. The Win32 build passes the real values through; the simulated platform hands out its own.
using Handle = void*;
using ModuleHandle = void*;
using WindowHandle = void*;
using ResourceHandle = void*;
using ResourceDataHandle = void*;

inline Handle InvalidHandleValue() { return reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1)); }

namespace win32 {
// Values as the Windows headers define them; portable code uses these names.
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;
constexpr std::uint32_t kFileShareRead = 0x1;
constexpr std::uint32_t kCreateAlways = 2;
constexpr std::uint32_t kOpenExisting = 3;
constexpr std::uint32_t kFileAttributeNormal = 0x80;
constexpr std::uint32_t kPageReadOnly = 0x02;
constexpr std::uint32_t kFileMapRead = 0x0004;
constexpr std::uint32_t kLoadLibraryAsDatafile = 0x2;
constexpr std::uint16_t kRtIcon = 3;
constexpr std::uint16_t kRtString = 6;
constexpr std::uint16_t kRtRcdata = 10;
constexpr std::uint16_t kRtGroupIcon = 14;
constexpr std::uint16_t kRtManifest = 24;
constexpr std::uint32_t kFormatMessageFromString = 0x400;
constexpr std::uint32_t kFormatMessageArgumentArray = 0x2000;
constexpr std::uint32_t kFoDelete = 3;
constexpr std::uint16_t kFofSilent = 0x0004;
constexpr std::uint16_t kFofNoConfirmation = 0x0010;
constexpr std::uint16_t kFofNoErrorUi = 0x0400;
constexpr std::uint32_t kSeeMaskNoCloseProcess = 0x40;
constexpr std::uint32_t kSeeMaskFlagNoUi = 0x400;
constexpr int kSwShowNormal = 1;
constexpr std::uint32_t kWaitObject0 = 0;
constexpr std::uint32_t kWaitTimeout = 258;
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
constexpr std::uint32_t kWsOverlappedWindow = 0x00CF0000u;
constexpr int kCwUseDefault = static_cast<int>(0x80000000u);
constexpr std::uint32_t kMbOk = 0x0;
constexpr std::uint32_t kMbIconError = 0x10;
constexpr std::uint32_t kCpAcp = 0;
constexpr std::uint32_t kCpThreadAcp = 3;
constexpr std::uint32_t kWcNoBestFitChars = 0x400;
constexpr std::uint32_t kSOk = 0;
constexpr std::uint32_t kTokenQuery = 0x0008;
constexpr std::uint32_t kTokenUser = 1; // TOKEN_INFORMATION_CLASS
constexpr std::uint32_t kWinLocalSystemSid = 22;
constexpr std::uint32_t kWinBuiltinAdministratorsSid = 26;
constexpr std::uint32_t kSecurityMaxSidSize = 68;
constexpr std::uint32_t kAclRevision = 2;
constexpr std::uint32_t kObjectInheritAce = 0x1;
constexpr std::uint32_t kContainerInheritAce = 0x2;
constexpr std::uint32_t kFileAllAccess = 0x001F01FFu;
constexpr std::uint32_t kSecurityDescriptorRevision = 1;
constexpr std::uint16_t kSeDaclProtected = 0x1000;
// SECURITY_DESCRIPTOR_MIN_LENGTH: the absolute form, four pointers after a 4-byte header (20 or 40 bytes).
constexpr std::uint32_t kSecurityDescriptorMinLength = 4 + 4 * sizeof(void*) + (sizeof(void*) == 8 ? 4 : 0);
} // namespace win32

// TOKEN_USER as GetTokenInformation(TokenUser) writes it: the SID's address (inside the same buffer, after this
// header) and its attributes.
struct TokenUserHeader {
    void* sid;
    std::uint32_t attributes;
};

// The fields of SECURITY_ATTRIBUTES the stub sets (the length is the platform's business).
struct SecurityAttributes {
    void* securityDescriptor = nullptr; // an absolute SECURITY_DESCRIPTOR
    bool inheritHandle = false;
};

// OSVERSIONINFOW, field for field (276 bytes on Windows).
struct OsVersionInfo {
    std::uint32_t size;
    std::uint32_t majorVersion;
    std::uint32_t minorVersion;
    std::uint32_t buildNumber;
    std::uint32_t platformId;
    char16_t csdVersion[128];
};
static_assert(sizeof(OsVersionInfo) == 276, "OSVERSIONINFOW layout");

// One insert of an argument array: a string when text is not null, else the 32-bit number.
struct TemplateInsert {
    const char16_t* text;
    std::uint32_t number;
};

// The fields of SHELLEXECUTEINFOW the stub sets or reads; the rest are zero.
struct ShellExecuteRequest {
    std::uint32_t mask = 0;
    WindowHandle window = nullptr;
    const char16_t* verb = nullptr;
    const char16_t* file = nullptr;
    const char16_t* parameters = nullptr;
    const char16_t* directory = nullptr;
    int show = 0;
    Handle process = nullptr; // out
};

// The fields of SHFILEOPSTRUCTW the stub sets.
struct FileOperation {
    WindowHandle window = nullptr;
    std::uint32_t func = 0;
    const char16_t* from = nullptr; // list of paths, each terminated, ended by an empty one
    const char16_t* to = nullptr;
    std::uint16_t flags = 0;
};

class Platform;

// EnumResourceNamesW callback: true continues, false stops the enumeration. Only integer ids are passed.
using EnumResourceNameProc = bool (*)(Platform& platform, ModuleHandle module, std::uint16_t type, std::uint16_t id,
                                      std::intptr_t context);

class Platform {
  public:
    virtual ~Platform() = default;

    // Kernel
    virtual std::uint32_t GetLastError() = 0;
    virtual bool GetVersionExW(OsVersionInfo* info) = 0;
    virtual std::uint32_t GetModuleFileNameW(ModuleHandle module, char16_t* buffer, std::uint32_t size) = 0;
    virtual std::uint32_t GetTempPathW(std::uint32_t size, char16_t* buffer) = 0;
    virtual std::uint32_t GetTickCount() = 0;
    // FORMAT_MESSAGE_FROM_STRING with FORMAT_MESSAGE_ARGUMENT_ARRAY; returns characters stored, 0 on failure.
    virtual std::uint32_t FormatMessageW(std::uint32_t flags, const char16_t* source, char16_t* buffer,
                                         std::uint32_t size, const TemplateInsert* inserts,
                                         std::size_t insertCount) = 0;
    virtual int MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char* source, int sourceLength,
                                    char16_t* destination, int destinationSize) = 0;
    // `defaultChar` null: the code page's own; `usedDefaultChar` may be null (BOOL* on Windows).
    virtual int WideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags, const char16_t* source,
                                    int sourceLength, char* destination, int destinationSize, const char* defaultChar,
                                    bool* usedDefaultChar) = 0;
    virtual ModuleHandle LoadLibraryExW(const char16_t* path, Handle file, std::uint32_t flags) = 0;
    virtual bool FreeLibrary(ModuleHandle module) = 0;
    virtual bool EnumResourceNamesW(ModuleHandle module, std::uint16_t type, EnumResourceNameProc proc,
                                    std::intptr_t context) = 0;
    virtual ResourceHandle FindResourceW(ModuleHandle module, std::uint16_t id, std::uint16_t type) = 0;
    virtual ResourceDataHandle LoadResource(ModuleHandle module, ResourceHandle resource) = 0;
    virtual const void* LockResource(ResourceDataHandle data) = 0;
    virtual std::uint32_t SizeofResource(ModuleHandle module, ResourceHandle resource) = 0;
    virtual std::uint32_t GetCurrentDirectoryW(std::uint32_t size, char16_t* buffer) = 0;
    virtual bool SetCurrentDirectoryW(const char16_t* path) = 0;
    virtual Handle CreateFileA(const char* name, std::uint32_t access, std::uint32_t shareMode,
                               std::uint32_t disposition, std::uint32_t attributes) = 0;
    virtual Handle CreateFileW(const char16_t* name, std::uint32_t access, std::uint32_t shareMode,
                               std::uint32_t disposition, std::uint32_t attributes) = 0;
    virtual bool WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t* written) = 0;
    virtual bool GetFileSizeEx(Handle file, std::int64_t* size) = 0;
    virtual bool DeleteFileA(const char* name) = 0;
    virtual bool CloseHandle(Handle handle) = 0;
    // Maximum size 0 (the whole file), no name, no security attributes.
    virtual Handle CreateFileMappingW(Handle file, std::uint32_t protect) = 0;
    // Offset 0, length 0 (the whole file).
    virtual const void* MapViewOfFile(Handle mapping, std::uint32_t access) = 0;
    virtual bool UnmapViewOfFile(const void* view) = 0;
    virtual std::uint32_t WaitForSingleObjectEx(Handle handle, std::uint32_t milliseconds, bool alertable) = 0;
    virtual bool GetExitCodeProcess(Handle process, std::uint32_t* exitCode) = 0;
    // The pseudo-handle of the calling process; never closed.
    virtual Handle GetCurrentProcess() = 0;

    // Security (all available from Windows XP on)
    virtual bool OpenProcessToken(Handle process, std::uint32_t desiredAccess, Handle* token) = 0;
    virtual bool GetTokenInformation(Handle token, std::uint32_t informationClass, void* information,
                                     std::uint32_t length, std::uint32_t* returnLength) = 0;
    // No domain SID: only the well-known SIDs that need none.
    virtual bool CreateWellKnownSid(std::uint32_t sidType, void* sid, std::uint32_t* sidSize) = 0;
    virtual bool InitializeAcl(void* acl, std::uint32_t length, std::uint32_t revision) = 0;
    virtual bool AddAccessAllowedAceEx(void* acl, std::uint32_t revision, std::uint32_t aceFlags,
                                       std::uint32_t accessMask, const void* sid) = 0;
    virtual bool InitializeSecurityDescriptor(void* descriptor, std::uint32_t revision) = 0;
    virtual bool SetSecurityDescriptorDacl(void* descriptor, bool daclPresent, void* dacl, bool daclDefaulted) = 0;
    virtual bool SetSecurityDescriptorControl(void* descriptor, std::uint16_t bitsOfInterest,
                                              std::uint16_t bitsToSet) = 0;

    // User interface
    virtual ModuleHandle GetModuleHandleW(const char16_t* name) = 0;
    virtual WindowHandle CreateWindowExW(std::uint32_t exStyle, const char16_t* className, const char16_t* windowName,
                                         std::uint32_t style, int x, int y, int width, int height, WindowHandle parent,
                                         void* menu, ModuleHandle instance, void* param) = 0;
    virtual bool SetForegroundWindow(WindowHandle window) = 0;
    virtual bool DestroyWindow(WindowHandle window) = 0;
    virtual int LoadStringW(ModuleHandle module, std::uint32_t id, char16_t* buffer, int size) = 0;
    virtual int MessageBoxW(WindowHandle owner, const char16_t* text, const char16_t* caption, std::uint32_t type) = 0;
    // CharLowerW given one character (not a string).
    virtual char16_t CharLowerW(char16_t character) = 0;

    // Shell
    // `attributes` may be null: the new folders then take what their parent passes on.
    virtual int SHCreateDirectoryExW(WindowHandle owner, const char16_t* path,
                                     const SecurityAttributes* attributes) = 0;
    virtual int SHFileOperationW(FileOperation* operation) = 0;
    virtual bool ShellExecuteExW(ShellExecuteRequest* request) = 0;

    // Shell utilities
    virtual bool PathRemoveFileSpecW(char16_t* path) = 0;
    virtual std::uint32_t UrlUnescapeW(const char16_t* url, char16_t* unescaped, std::uint32_t* size,
                                       std::uint32_t flags) = 0;
};
