// The per-run work directory under the temporary directory: its creation and its removal.
#include "payload/WorkDirectory.h"

#include "payload/WorkDirectorySecurity.h"
#include "platform/ExpandTemplate.h"
#include "platform/LastError.h"

ResultCode CreateWorkDirectory(Platform& platform, char16_t (&workDirectory)[kPathCapacity]) {
    char16_t tempPath[kPlatformPathCapacity] = {};
    const std::uint32_t tempLength = platform.GetTempPathW(kPlatformPathCapacity, tempPath);
    if (tempLength == 0) {
        return FailureFromLastError(platform);
    }
    // A larger return is the size the path would need: the buffer holds no usable path.
    if (tempLength >= kPlatformPathCapacity) {
        return kErrorBadPathname;
    }
    const std::uint32_t tickCount = platform.GetTickCount();

    for (char16_t& unit : workDirectory) {
        unit = 0;
    }
    const TemplateInsert inserts[] = {TextInsert(tempPath), TextInsert(kWorkDirectoryPrefix), NumberInsert(tickCount)};
    const ResultCode composed =
        ComposeText(platform, u"%1!s!%2!s!%3!x!", inserts, 3, workDirectory, kPathCapacity, kErrorBadPathname);
    if (!Succeeded(composed)) {
        return composed;
    }
    // Built before anything is created: without it, nothing is.
    OwnerOnlySecurity security;
    const ResultCode built = BuildOwnerOnlySecurity(platform, security);
    if (!Succeeded(built)) {
        return built;
    }
    SecurityAttributes attributes;
    attributes.securityDescriptor = security.descriptor;
    // Fails when the directory exists already: a run never reuses or empties another run's directory.
    if (platform.SHCreateDirectoryExW(nullptr, workDirectory, &attributes) != 0) {
        return FailureFromLastError(platform);
    }
    return kSuccess;
}

bool DeleteDirectoryTree(Platform& platform, const char16_t* path) {
    if (path == nullptr) {
        return false;
    }
    std::size_t length = 0;
    while (path[length] != 0) {
        if (++length >= kPlatformPathCapacity) {
            return false;
        }
    }
    if (length == 0 || path[length - 1] == u'\\') {
        return false;
    }
    // The shell takes a list of paths ended by an empty one: the path, its terminator and a second zero.
    char16_t list[kPlatformPathCapacity + 1] = {};
    for (std::size_t i = 0; i < length; ++i) {
        list[i] = path[i];
    }
    FileOperation operation;
    operation.window = nullptr;
    operation.func = win32::kFoDelete;
    operation.from = list;
    operation.to = nullptr;
    operation.flags = static_cast<std::uint16_t>(win32::kFofSilent | win32::kFofNoConfirmation | win32::kFofNoErrorUi);
    return platform.SHFileOperationW(&operation) == 0;
}
