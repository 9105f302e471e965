// Unpacking every payload record of the stub's own executable into the work directory.
#include "payload/ExtractPayload.h"

#include "payload/ExtractRecord.h"

namespace {

// Path buffers that the platform fills.
constexpr std::uint32_t kPlatformPathSize = 260;

// A failed call that leaves no error behind must still read as a failure.
ResultCode Failure(std::uint32_t error) { return error == 0 ? kEFail : HresultFromWin32(error); }

} // namespace

ResultCode ExtractPayload(Platform& platform, const char16_t* workDirectory, ModuleHandle image) {
    char16_t savedDirectory[kPlatformPathSize] = {};
    const std::uint32_t savedLength = platform.GetCurrentDirectoryW(kPlatformPathSize, savedDirectory);
    if (savedLength == 0) {
        return Failure(platform.GetLastError());
    }
    // A larger return is the size the directory would need: it was not read, so it could not be restored.
    if (savedLength >= kPlatformPathSize) {
        return HresultFromWin32(Value(kErrorBadPathname));
    }
    if (!platform.SetCurrentDirectoryW(workDirectory)) {
        return Failure(platform.GetLastError());
    }

    ExtractionState state;
    while (workDirectory[state.workDirectoryLength] != 0) {
        ++state.workDirectoryLength;
    }
    ResultCode result = kSuccess;
    if (!platform.EnumResourceNamesW(image, win32::kRtRcdata, ExtractRecord,
                                     reinterpret_cast<std::intptr_t>(&state))) {
        // Read at once. When ExtractRecord stopped the enumeration, its own error is the one to report: what the
        // enumeration leaves then differs between Windows versions (0 on XP).
        const std::uint32_t enumerationError = platform.GetLastError();
        result = Failure(state.error != 0 ? state.error : enumerationError);
    }
    // Restored on success and failure alike; a directory that can no longer be made current changes nothing.
    (void)platform.SetCurrentDirectoryW(savedDirectory);
    return result;
}
