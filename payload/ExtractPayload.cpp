// Unpacking every payload record of the stub's own executable into the work directory.
#include "payload/ExtractPayload.h"

#include "payload/ExtractRecord.h"
#include "payload/SuiteNames.h"
#include "platform/LastError.h"
#include "platform/Text.h"

namespace {

// The HRESULT of the call that has just failed.
ResultCode Failure(Platform& platform) { return HresultFromWin32(Value(FailureFromLastError(platform))); }

} // namespace

ResultCode ExtractPayload(Platform& platform, const char16_t* workDirectory, ModuleHandle image) {
    char16_t savedDirectory[kPlatformPathCapacity] = {};
    const std::uint32_t savedLength = platform.GetCurrentDirectoryW(kPlatformPathCapacity, savedDirectory);
    if (savedLength == 0) {
        return Failure(platform);
    }
    // A larger return is the size the directory would need: it was not read, so it could not be restored.
    if (savedLength >= kPlatformPathCapacity) {
        return HresultFromWin32(Value(kErrorBadPathname));
    }
    if (!platform.SetCurrentDirectoryW(workDirectory)) {
        return Failure(platform);
    }

    ExtractionState state;
    state.workDirectoryLength = TextLength(workDirectory);
    ResultCode result = kSuccess;
    if (!platform.EnumResourceNamesW(image, kPayloadResourceType, ExtractRecord,
                                     reinterpret_cast<std::intptr_t>(&state))) {
        // Read at once. When ExtractRecord stopped the enumeration, its own error is the one to report: what the
        // enumeration leaves then differs between Windows versions (0 on XP).
        const ResultCode enumerationFailure = Failure(platform);
        result = state.error != 0 ? HresultFromWin32(state.error) : enumerationFailure;
    }
    // Restored on success and failure alike; a directory that can no longer be made current changes nothing.
    (void)platform.SetCurrentDirectoryW(savedDirectory);
    return result;
}
