// The real platform: every seam method a direct pass-through to the Win32 call of the same name.
#include "platform/win32/Win32Platform.h"

#include <windows.h>
#include <cstddef>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

// The W helpers below reinterpret char16_t buffers as wchar_t, which is sound only while both
// types are 16 bits wide.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t expected");
// OsVersionInfo and TokenUserHeader reach Win32 through reinterpret_cast, so their sizes and field
// offsets must match the Win32 structures exactly; these asserts stop the build if they drift.
static_assert(sizeof(OsVersionInfo) == sizeof(OSVERSIONINFOW), "OSVERSIONINFOW layout");
static_assert(sizeof(TokenUserHeader) == sizeof(TOKEN_USER), "TOKEN_USER layout");
static_assert(offsetof(TokenUserHeader, sid) == offsetof(TOKEN_USER, User.Sid), "TOKEN_USER layout");
static_assert(offsetof(TokenUserHeader, attributes) == offsetof(TOKEN_USER, User.Attributes), "TOKEN_USER layout");
// Each win32:: constant is checked against its Win32 definition here, so a wrong value fails the
// build instead of yielding a wrong SID, ACL or descriptor at run time.
static_assert(win32::kSecurityDescriptorMinLength == SECURITY_DESCRIPTOR_MIN_LENGTH, "SECURITY_DESCRIPTOR size");
static_assert(win32::kSecurityMaxSidSize == SECURITY_MAX_SID_SIZE, "SID size");
static_assert(win32::kWinLocalSystemSid == WinLocalSystemSid, "well-known SID");
static_assert(win32::kWinBuiltinAdministratorsSid == WinBuiltinAdministratorsSid, "well-known SID");
static_assert(win32::kFileAllAccess == FILE_ALL_ACCESS, "access mask");
static_assert(win32::kSeDaclProtected == SE_DACL_PROTECTED, "descriptor control");

namespace {
LPCWSTR W(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }
LPWSTR W(char16_t* text) { return reinterpret_cast<LPWSTR>(text); }

// Carried through the LONG_PTR parameter of EnumResourceNamesW so the thunk can reach the
// platform-neutral callback, the Platform to hand it and the caller's context. It lives on the
// stack of EnumResourceNamesW below, which is enough because enumeration ends before that call
// returns.
struct EnumContext {
    Platform* platform;
    EnumResourceNameProc proc;
    std::intptr_t context;
};

// Adapts the Win32 callback to EnumResourceNameProc. The type arrives as the MAKEINTRESOURCEW
// value passed below and the name is checked to be an integer resource, so both narrow to 16-bit
// ids without loss. A false result from the callback returns FALSE here, which stops the
// enumeration.
BOOL CALLBACK EnumThunk(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
    const auto* enumContext = reinterpret_cast<const EnumContext*>(param);
    if (!IS_INTRESOURCE(name)) {
        return TRUE; // the stub's resources are all numbered; a named entry is none of its business
    }
    return enumContext->proc(*enumContext->platform, module,
                             static_cast<std::uint16_t>(reinterpret_cast<ULONG_PTR>(type)),
                             static_cast<std::uint16_t>(reinterpret_cast<ULONG_PTR>(name)), enumContext->context)
               ? TRUE
               : FALSE;
}
} // namespace

std::uint32_t Win32Platform::GetLastError() { return ::GetLastError(); }

bool Win32Platform::GetVersionExW(OsVersionInfo* info) {
    return ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(info)) != FALSE;
}

std::uint32_t Win32Platform::GetModuleFileNameW(ModuleHandle module, char16_t* buffer, std::uint32_t size) {
    return ::GetModuleFileNameW(static_cast<HMODULE>(module), W(buffer), size);
}

std::uint32_t Win32Platform::GetTempPathW(std::uint32_t size, char16_t* buffer) {
    return ::GetTempPathW(size, W(buffer));
}

std::uint32_t Win32Platform::GetTickCount() { return ::GetTickCount(); }

// The argument array is cast to va_list*, which FormatMessageW reads as an array only when the
// caller's flags include FORMAT_MESSAGE_ARGUMENT_ARRAY. Message id and language are always 0, so
// the text must come from source or from the system, as flags select.
std::uint32_t Win32Platform::FormatMessageW(std::uint32_t flags, const char16_t* source, char16_t* buffer,
                                            std::uint32_t size, const TemplateInsert* inserts,
                                            std::size_t insertCount) {
    // The argument array: a pointer for a string insert, the value for a number.
    DWORD_PTR arguments[8] = {};
    // More than eight inserts fail before any Win32 call, with ERROR_INVALID_PARAMETER set and 0
    // returned, so the caller sees the same failure shape as a failing FormatMessageW.
    if (insertCount > sizeof(arguments) / sizeof(arguments[0])) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (std::size_t i = 0; i < insertCount; ++i) {
        // An insert with text is passed as its pointer, any other as its number; an insert with
        // null text and number 5, for example, passes 5.
        arguments[i] = inserts[i].text != nullptr ? reinterpret_cast<DWORD_PTR>(inserts[i].text) : inserts[i].number;
    }
    return ::FormatMessageW(flags, source, 0, 0, W(buffer), size, reinterpret_cast<va_list*>(arguments));
}

int Win32Platform::MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char* source,
                                       int sourceLength, char16_t* destination, int destinationSize) {
    return ::MultiByteToWideChar(codePage, flags, source, sourceLength, W(destination), destinationSize);
}

int Win32Platform::WideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags, const char16_t* source,
                                       int sourceLength, char* destination, int destinationSize,
                                       const char* defaultChar, bool* usedDefaultChar) {
    // Win32 wants a BOOL*, so a local BOOL is used and copied into the caller's bool afterwards. A
    // null caller pointer stays null, which matters because some code pages reject the call
    // whenever that pointer is set.
    BOOL used = FALSE;
    const int result = ::WideCharToMultiByte(codePage, flags, W(source), sourceLength, destination, destinationSize,
                                             defaultChar, usedDefaultChar != nullptr ? &used : nullptr);
    if (usedDefaultChar != nullptr) {
        *usedDefaultChar = used != FALSE;
    }
    return result;
}

ModuleHandle Win32Platform::LoadLibraryExW(const char16_t* path, Handle file, std::uint32_t flags) {
    return ::LoadLibraryExW(W(path), file, flags);
}

bool Win32Platform::FreeLibrary(ModuleHandle module) { return ::FreeLibrary(static_cast<HMODULE>(module)) != FALSE; }

bool Win32Platform::EnumResourceNamesW(ModuleHandle module, std::uint16_t type, EnumResourceNameProc proc,
                                       std::intptr_t context) {
    // this is stored so the thunk can pass the same Platform back to the callback.
    EnumContext enumContext{this, proc, context};
    return ::EnumResourceNamesW(static_cast<HMODULE>(module), MAKEINTRESOURCEW(type), EnumThunk,
                                reinterpret_cast<LONG_PTR>(&enumContext)) != FALSE;
}

ResourceHandle Win32Platform::FindResourceW(ModuleHandle module, std::uint16_t id, std::uint16_t type) {
    return ::FindResourceW(static_cast<HMODULE>(module), MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
}

ResourceDataHandle Win32Platform::LoadResource(ModuleHandle module, ResourceHandle resource) {
    return ::LoadResource(static_cast<HMODULE>(module), static_cast<HRSRC>(resource));
}

const void* Win32Platform::LockResource(ResourceDataHandle data) { return ::LockResource(data); }

std::uint32_t Win32Platform::SizeofResource(ModuleHandle module, ResourceHandle resource) {
    return ::SizeofResource(static_cast<HMODULE>(module), static_cast<HRSRC>(resource));
}

std::uint32_t Win32Platform::GetCurrentDirectoryW(std::uint32_t size, char16_t* buffer) {
    return ::GetCurrentDirectoryW(size, W(buffer));
}

bool Win32Platform::SetCurrentDirectoryW(const char16_t* path) { return ::SetCurrentDirectoryW(W(path)) != FALSE; }

// No security attributes and no template file are passed, so the handle is not inheritable and
// gets default security; the ANSI and wide forms differ only in the name's encoding.
Handle Win32Platform::CreateFileA(const char* name, std::uint32_t access, std::uint32_t shareMode,
                                  std::uint32_t disposition, std::uint32_t attributes) {
    return ::CreateFileA(name, access, shareMode, nullptr, disposition, attributes, nullptr);
}

Handle Win32Platform::CreateFileW(const char16_t* name, std::uint32_t access, std::uint32_t shareMode,
                                  std::uint32_t disposition, std::uint32_t attributes) {
    return ::CreateFileW(W(name), access, shareMode, nullptr, disposition, attributes, nullptr);
}

// The byte count is reported even when the write fails, so a caller can see how much got out
// before the failure.
bool Win32Platform::WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t* written) {
    DWORD count = 0;
    const bool ok = ::WriteFile(file, data, size, &count, nullptr) != FALSE;
    if (written != nullptr) {
        *written = count;
    }
    return ok;
}

// The size is stored whether or not the call succeeds; on failure it is the zero the local was
// initialised with.
bool Win32Platform::GetFileSizeEx(Handle file, std::int64_t* size) {
    LARGE_INTEGER value = {};
    const bool ok = ::GetFileSizeEx(file, &value) != FALSE;
    *size = value.QuadPart;
    return ok;
}

bool Win32Platform::DeleteFileA(const char* name) { return ::DeleteFileA(name) != FALSE; }

bool Win32Platform::CloseHandle(Handle handle) { return ::CloseHandle(handle) != FALSE; }

// A maximum size of 0 high and 0 low maps the whole file at its current size, and the mapping has
// no name, so no other process can open it by name.
Handle Win32Platform::CreateFileMappingW(Handle file, std::uint32_t protect) {
    return ::CreateFileMappingW(file, nullptr, protect, 0, 0, nullptr);
}

// Offset 0 and length 0 map the whole mapping from its start.
const void* Win32Platform::MapViewOfFile(Handle mapping, std::uint32_t access) {
    return ::MapViewOfFile(mapping, access, 0, 0, 0);
}

bool Win32Platform::UnmapViewOfFile(const void* view) { return ::UnmapViewOfFile(view) != FALSE; }

std::uint32_t Win32Platform::WaitForSingleObjectEx(Handle handle, std::uint32_t milliseconds, bool alertable) {
    return ::WaitForSingleObjectEx(handle, milliseconds, alertable ? TRUE : FALSE);
}

// The exit code is stored even on failure, as 0 from the local.
bool Win32Platform::GetExitCodeProcess(Handle process, std::uint32_t* exitCode) {
    DWORD code = 0;
    const bool ok = ::GetExitCodeProcess(process, &code) != FALSE;
    *exitCode = code;
    return ok;
}

Handle Win32Platform::GetCurrentProcess() { return ::GetCurrentProcess(); }

// On failure the token is set to null, the empty value of KernelHandleTraits, so a UniqueHandle
// given it stays empty.
bool Win32Platform::OpenProcessToken(Handle process, std::uint32_t desiredAccess, Handle* token) {
    HANDLE opened = nullptr;
    const bool ok = ::OpenProcessToken(process, desiredAccess, &opened) != FALSE;
    *token = ok ? opened : nullptr;
    return ok;
}

// The needed length is always copied back; when the buffer is too small it holds the size
// required, so a caller can ask once with length 0 and again with a buffer of that size.
bool Win32Platform::GetTokenInformation(Handle token, std::uint32_t informationClass, void* information,
                                        std::uint32_t length, std::uint32_t* returnLength) {
    DWORD needed = 0;
    const bool ok = ::GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(informationClass), information,
                                          length, &needed) != FALSE;
    *returnLength = needed;
    return ok;
}

// *sidSize is the buffer's capacity on entry and the size used or needed on return. The domain SID
// is always null, which suits the LocalSystem and Administrators SIDs asserted above, since
// neither needs one.
bool Win32Platform::CreateWellKnownSid(std::uint32_t sidType, void* sid, std::uint32_t* sidSize) {
    DWORD size = *sidSize;
    const bool ok = ::CreateWellKnownSid(static_cast<WELL_KNOWN_SID_TYPE>(sidType), nullptr, sid, &size) != FALSE;
    *sidSize = size;
    return ok;
}

bool Win32Platform::InitializeAcl(void* acl, std::uint32_t length, std::uint32_t revision) {
    return ::InitializeAcl(static_cast<PACL>(acl), length, revision) != FALSE;
}

bool Win32Platform::AddAccessAllowedAceEx(void* acl, std::uint32_t revision, std::uint32_t aceFlags,
                                          std::uint32_t accessMask, const void* sid) {
    // The SID is only read.
    return ::AddAccessAllowedAceEx(static_cast<PACL>(acl), revision, aceFlags, accessMask, const_cast<PSID>(sid)) !=
           FALSE;
}

bool Win32Platform::InitializeSecurityDescriptor(void* descriptor, std::uint32_t revision) {
    return ::InitializeSecurityDescriptor(descriptor, revision) != FALSE;
}

bool Win32Platform::SetSecurityDescriptorDacl(void* descriptor, bool daclPresent, void* dacl, bool daclDefaulted) {
    return ::SetSecurityDescriptorDacl(descriptor, daclPresent ? TRUE : FALSE, static_cast<PACL>(dacl),
                                       daclDefaulted ? TRUE : FALSE) != FALSE;
}

bool Win32Platform::SetSecurityDescriptorControl(void* descriptor, std::uint16_t bitsOfInterest,
                                                 std::uint16_t bitsToSet) {
    return ::SetSecurityDescriptorControl(descriptor, bitsOfInterest, bitsToSet) != FALSE;
}

ModuleHandle Win32Platform::GetModuleHandleW(const char16_t* name) { return ::GetModuleHandleW(W(name)); }

WindowHandle Win32Platform::CreateWindowExW(std::uint32_t exStyle, const char16_t* className,
                                            const char16_t* windowName, std::uint32_t style, int x, int y, int width,
                                            int height, WindowHandle parent, void* menu, ModuleHandle instance,
                                            void* param) {
    return ::CreateWindowExW(exStyle, W(className), W(windowName), style, x, y, width, height,
                             static_cast<HWND>(parent), static_cast<HMENU>(menu), static_cast<HINSTANCE>(instance),
                             param);
}

bool Win32Platform::SetForegroundWindow(WindowHandle window) {
    return ::SetForegroundWindow(static_cast<HWND>(window)) != FALSE;
}

bool Win32Platform::DestroyWindow(WindowHandle window) { return ::DestroyWindow(static_cast<HWND>(window)) != FALSE; }

int Win32Platform::LoadStringW(ModuleHandle module, std::uint32_t id, char16_t* buffer, int size) {
    return ::LoadStringW(static_cast<HINSTANCE>(module), id, W(buffer), size);
}

int Win32Platform::MessageBoxW(WindowHandle owner, const char16_t* text, const char16_t* caption, std::uint32_t type) {
    return ::MessageBoxW(static_cast<HWND>(owner), W(text), W(caption), type);
}

char16_t Win32Platform::CharLowerW(char16_t character) {
    // Given a value below 0x10000 in place of a pointer, CharLowerW lowers that one character.
    return static_cast<char16_t>(
        reinterpret_cast<ULONG_PTR>(::CharLowerW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(character)))));
}

// SECURITY_ATTRIBUTES is filled only when attributes are given; otherwise null is passed and the
// directories get default security. The result is a Win32 error code, 0 on success, not an
// HRESULT.
int Win32Platform::SHCreateDirectoryExW(WindowHandle owner, const char16_t* path,
                                        const SecurityAttributes* attributes) {
    SECURITY_ATTRIBUTES security = {};
    if (attributes != nullptr) {
        security.nLength = sizeof(security);
        security.lpSecurityDescriptor = attributes->securityDescriptor;
        security.bInheritHandle = attributes->inheritHandle ? TRUE : FALSE;
    }
    return ::SHCreateDirectoryExW(static_cast<HWND>(owner), W(path), attributes != nullptr ? &security : nullptr);
}

// Copies the platform-neutral request into SHFILEOPSTRUCTW; the fields not set stay zero, and
// nothing is copied back, so whether the user aborted reaches the caller only through the return
// value.
int Win32Platform::SHFileOperationW(FileOperation* operation) {
    SHFILEOPSTRUCTW request = {};
    request.hwnd = static_cast<HWND>(operation->window);
    request.wFunc = operation->func;
    request.pFrom = W(operation->from);
    request.pTo = W(operation->to);
    request.fFlags = operation->flags;
    return ::SHFileOperationW(&request);
}

// The platform request is copied in field by field; cbSize is set here so callers need not know
// the Win32 structure's size.
bool Win32Platform::ShellExecuteExW(ShellExecuteRequest* request) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = request->mask;
    info.hwnd = static_cast<HWND>(request->window);
    info.lpVerb = W(request->verb);
    info.lpFile = W(request->file);
    info.lpParameters = W(request->parameters);
    info.lpDirectory = W(request->directory);
    info.nShow = request->show;
    const bool ok = ::ShellExecuteExW(&info) != FALSE;
    // The process handle is copied back even when the call fails; it is filled only when the mask
    // asks to keep the process handle, and the caller then owns and must close it.
    request->process = info.hProcess;
    return ok;
}

// Cuts the last path component off in place; false means nothing was removed.
bool Win32Platform::PathRemoveFileSpecW(char16_t* path) { return ::PathRemoveFileSpecW(W(path)) != FALSE; }

// *size is the capacity of unescaped in units on entry and the count written or needed on return.
// The HRESULT is returned as its 32 bits, so callers can test it with IsNegative or wrap it with
// MakeResult.
std::uint32_t Win32Platform::UrlUnescapeW(const char16_t* url, char16_t* unescaped, std::uint32_t* size,
                                          std::uint32_t flags) {
    DWORD count = *size;
    // The source is not written: URL_UNESCAPE_INPLACE is not among the flags.
    const HRESULT result = ::UrlUnescapeW(const_cast<LPWSTR>(W(url)), W(unescaped), &count, flags);
    *size = count;
    return static_cast<std::uint32_t>(result);
}
