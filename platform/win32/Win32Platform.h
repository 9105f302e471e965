// The real platform: every seam method a direct pass-through to the Win32 call of the same name.
#pragma once

#include "platform/Platform.h"

// Implements Platform by forwarding each virtual to the Win32 function of the same name,
// converting char16_t to wchar_t, BOOL to bool and the platform's request structures to Win32
// ones, then copying outputs back through the caller's pointers. It is final and holds no state.
class Win32Platform final : public Platform {
  public:
    // Read it straight after the failing call; the wrappers set no error code of their own, except
    // FormatMessageW when given too many inserts.
    std::uint32_t GetLastError() override;
    bool GetVersionExW(OsVersionInfo* info) override;
    std::uint32_t GetModuleFileNameW(ModuleHandle module, char16_t* buffer, std::uint32_t size) override;
    std::uint32_t GetTempPathW(std::uint32_t size, char16_t* buffer) override;
    std::uint32_t GetTickCount() override;
    // Takes at most eight inserts; each becomes one entry of the argument array.
    std::uint32_t FormatMessageW(std::uint32_t flags, const char16_t* source, char16_t* buffer, std::uint32_t size,
                                 const TemplateInsert* inserts, std::size_t insertCount) override;
    int MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char* source, int sourceLength,
                            char16_t* destination, int destinationSize) override;
    int WideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags, const char16_t* source, int sourceLength,
                            char* destination, int destinationSize, const char* defaultChar,
                            bool* usedDefaultChar) override;
    // The file handle is passed straight through; Win32 reserves that parameter, so callers pass
    // null.
    ModuleHandle LoadLibraryExW(const char16_t* path, Handle file, std::uint32_t flags) override;
    bool FreeLibrary(ModuleHandle module) override;
    // Named resources are skipped, so the callback sees only numbered ones; returning false from
    // it ends the walk.
    bool EnumResourceNamesW(ModuleHandle module, std::uint16_t type, EnumResourceNameProc proc,
                            std::intptr_t context) override;
    ResourceHandle FindResourceW(ModuleHandle module, std::uint16_t id, std::uint16_t type) override;
    ResourceDataHandle LoadResource(ModuleHandle module, ResourceHandle resource) override;
    const void* LockResource(ResourceDataHandle data) override;
    std::uint32_t SizeofResource(ModuleHandle module, ResourceHandle resource) override;
    std::uint32_t GetCurrentDirectoryW(std::uint32_t size, char16_t* buffer) override;
    bool SetCurrentDirectoryW(const char16_t* path) override;
    // Both CreateFile forms return InvalidHandleValue on failure, so their results belong in a
    // UniqueFile.
    Handle CreateFileA(const char* name, std::uint32_t access, std::uint32_t shareMode, std::uint32_t disposition,
                       std::uint32_t attributes) override;
    Handle CreateFileW(const char16_t* name, std::uint32_t access, std::uint32_t shareMode, std::uint32_t disposition,
                       std::uint32_t attributes) override;
    bool WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t* written) override;
    bool GetFileSizeEx(Handle file, std::int64_t* size) override;
    bool DeleteFileA(const char* name) override;
    bool CloseHandle(Handle handle) override;
    // Returns null on failure; the result belongs in a UniqueHandle and must stay open until the
    // views are mapped.
    Handle CreateFileMappingW(Handle file, std::uint32_t protect) override;
    const void* MapViewOfFile(Handle mapping, std::uint32_t access) override;
    bool UnmapViewOfFile(const void* view) override;
    // Returns the Win32 wait result as is, such as the object-signalled code or the timeout code.
    std::uint32_t WaitForSingleObjectEx(Handle handle, std::uint32_t milliseconds, bool alertable) override;
    bool GetExitCodeProcess(Handle process, std::uint32_t* exitCode) override;
    Handle GetCurrentProcess() override;
    // On failure *token is null.
    bool OpenProcessToken(Handle process, std::uint32_t desiredAccess, Handle* token) override;
    bool GetTokenInformation(Handle token, std::uint32_t informationClass, void* information, std::uint32_t length,
                             std::uint32_t* returnLength) override;
    bool CreateWellKnownSid(std::uint32_t sidType, void* sid, std::uint32_t* sidSize) override;
    bool InitializeAcl(void* acl, std::uint32_t length, std::uint32_t revision) override;
    bool AddAccessAllowedAceEx(void* acl, std::uint32_t revision, std::uint32_t aceFlags, std::uint32_t accessMask,
                               const void* sid) override;
    bool InitializeSecurityDescriptor(void* descriptor, std::uint32_t revision) override;
    bool SetSecurityDescriptorDacl(void* descriptor, bool daclPresent, void* dacl, bool daclDefaulted) override;
    bool SetSecurityDescriptorControl(void* descriptor, std::uint16_t bitsOfInterest, std::uint16_t bitsToSet) override;
    // A null name returns the handle of the running module.
    ModuleHandle GetModuleHandleW(const char16_t* name) override;
    // param is handed to the new window's creation messages as its create parameter.
    WindowHandle CreateWindowExW(std::uint32_t exStyle, const char16_t* className, const char16_t* windowName,
                                 std::uint32_t style, int x, int y, int width, int height, WindowHandle parent,
                                 void* menu, ModuleHandle instance, void* param) override;
    bool SetForegroundWindow(WindowHandle window) override;
    bool DestroyWindow(WindowHandle window) override;
    int LoadStringW(ModuleHandle module, std::uint32_t id, char16_t* buffer, int size) override;
    int MessageBoxW(WindowHandle owner, const char16_t* text, const char16_t* caption, std::uint32_t type) override;
    // Lowers one character, not a string.
    char16_t CharLowerW(char16_t character) override;
    // Returns a Win32 error code, 0 on success, which HresultFromWin32 can turn into a ResultCode.
    int SHCreateDirectoryExW(WindowHandle owner, const char16_t* path, const SecurityAttributes* attributes) override;
    // Returns 0 on success and a nonzero code otherwise.
    int SHFileOperationW(FileOperation* operation) override;
    bool ShellExecuteExW(ShellExecuteRequest* request) override;
    bool PathRemoveFileSpecW(char16_t* path) override;
    // Returns an HRESULT as its 32 bits.
    std::uint32_t UrlUnescapeW(const char16_t* url, char16_t* unescaped, std::uint32_t* size,
                               std::uint32_t flags) override;
};
