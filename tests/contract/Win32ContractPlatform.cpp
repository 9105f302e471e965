// The contract tests' platform under Wine: the real one, with a scratch folder under %TEMP%.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "platform/win32/Win32Platform.h"
#include "tests/contract/PlatformContract.h"

namespace {
// Keeps everything before the last backslash, so "C:\\t\\a.exe" becomes "C:\\t".
std::u16string ParentFolder(const std::u16string& path) { return path.substr(0, path.rfind(u'\\')); }
} // namespace

ContractPlatform MakeContractPlatform() {
    auto* platform = new Win32Platform();
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // The static counter gives each fixture in one process its own folder, named by process id and
    // counter: "zelvor-contract-1234-1", then "-2", and so on.
    static unsigned counter = 0;
    const std::wstring name = L"zelvor-contract-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter);
    // GetTempPathW returns a path ending in a backslash, so the name is appended with no
    // separator.
    std::u16string scratch = reinterpret_cast<const char16_t*>(temp);
    scratch += reinterpret_cast<const char16_t*>(name.c_str());
    ::SHCreateDirectoryExW(nullptr, reinterpret_cast<LPCWSTR>(scratch.c_str()), nullptr);
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The contract's test images are looked for in the folder of the running test executable.
    const std::u16string folder = ParentFolder(reinterpret_cast<const char16_t*>(self));
    return ContractPlatform{platform,
                            scratch,
                            folder + u"\\contract_image.exe",
                            folder + u"\\contract_plain.exe",
                            folder + u"\\contract_bare.exe",
                            ::GetModuleHandleW(nullptr),
                            reinterpret_cast<const char16_t*>(self)};
}

// Tests set the current directory inside the scratch folder. Moving it to the temp folder first
// means the process no longer has the tree open as its current directory when it is deleted.
void DestroyContractPlatform(ContractPlatform& contract) {
    wchar_t home[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, home);
    ::SetCurrentDirectoryW(home);
    // SHFileOperationW takes its source as a list ended by an empty entry, so the path needs two
    // zero units after it.
    std::u16string list = contract.scratch;
    list.push_back(0);
    list.push_back(0);
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = reinterpret_cast<LPCWSTR>(list.c_str());
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    ::SHFileOperationW(&operation);
    // The platform is deleted only after the cleanup, which calls the system directly rather than
    // going through it.
    delete static_cast<Win32Platform*>(contract.platform);
}
