// The two message boxes: the unsupported-version box and the error box, with texts from the string tables.
#include "stub/ErrorBoxes.h"

#include "platform/LastError.h"
#include "res/resource.h"
#include "platform/ExpandTemplate.h"

namespace {

// Looks `id` up into a zeroed buffer of kBoxStringCapacity units. True when text was copied; otherwise `lastError`
// holds the failure, read before any other platform call: it becomes the exit code, which is never 0 here.
bool LoadBoxString(Platform& platform, ModuleHandle instance, std::uint32_t id, char16_t* buffer,
                   std::uint32_t& lastError) {
    if (platform.LoadStringW(instance, id, buffer, kBoxStringCapacity) == 0) {
        lastError = Value(FailureFromLastError(platform));
        return false;
    }
    return true;
}

} // namespace

std::uint32_t ShowUnsupportedVersionBox(Platform& platform, ModuleHandle instance) {
    char16_t caption[kBoxStringCapacity] = {};
    char16_t text[kBoxStringCapacity] = {};
    std::uint32_t lastError = 0;
    if (!LoadBoxString(platform, instance, IDS_BOX_CAPTION, caption, lastError) ||
        !LoadBoxString(platform, instance, IDS_UNSUPPORTED_VERSION, text, lastError)) {
        return lastError;
    }
    // The button pressed does not matter: any way of closing the box ends the run with 1.
    (void)platform.MessageBoxW(nullptr, text, caption, win32::kMbIconError);
    return 1;
}

std::uint32_t ShowErrorBox(Platform& platform, ModuleHandle instance, ResultCode resultCode) {
    char16_t caption[kBoxStringCapacity] = {};
    char16_t textTemplate[kBoxStringCapacity] = {};
    std::uint32_t lastError = 0;
    if (!LoadBoxString(platform, instance, IDS_BOX_CAPTION, caption, lastError) ||
        !LoadBoxString(platform, instance, IDS_INSTALL_FAILED, textTemplate, lastError)) {
        return lastError;
    }
    char16_t text[kErrorBoxTextCapacity] = {};
    const TemplateInsert insert = NumberInsert(Value(resultCode));
    // Only a failed or empty expansion counts; the capacity rule of composed paths does not apply here.
    if (ExpandTemplate(platform, textTemplate, &insert, 1, text, kErrorBoxTextCapacity) == 0) {
        return Value(resultCode);
    }
    (void)platform.MessageBoxW(nullptr, text, caption, win32::kMbOk);
    return Value(resultCode);
}
