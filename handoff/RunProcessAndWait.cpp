// Starting a child program through the shell and waiting for it within a time limit.
#include "handoff/RunProcessAndWait.h"

#include "platform/LastError.h"
#include "platform/UniqueResource.h"

ResultCode RunProcessAndWait(Platform& platform, const char16_t* program, const char16_t* commandLine,
                             const char16_t* workingDirectory, std::uint32_t limitMilliseconds,
                             std::uint32_t* exitCode) {
    ShellExecuteRequest request;
    request.mask = win32::kSeeMaskNoCloseProcess | win32::kSeeMaskFlagNoUi;
    request.window = nullptr;
    request.verb = u"open";
    request.file = program;
    request.parameters = commandLine;
    request.directory = workingDirectory;
    request.show = win32::kSwShowNormal;
    if (!platform.ShellExecuteExW(&request)) {
        return FailureFromLastError(platform);
    }
    UniqueHandle process(platform, request.process);
    // No process handle (the shell handed the start to something else) counts like a wait that failed.
    if (process.IsEmpty() ||
        platform.WaitForSingleObjectEx(process.Get(), limitMilliseconds, false) != win32::kWaitObject0) {
        return kErrorTimeout;
    }
    if (exitCode != nullptr) {
        std::uint32_t code = 0;
        if (!platform.GetExitCodeProcess(process.Get(), &code)) {
            return FailureFromLastError(platform);
        }
        *exitCode = code;
    }
    return kSuccess;
}
