// The program's entry routine: the version gate, the run sequence, the outcome policy and the error box.
#include "stub/BootstrapMain.h"

#include <string>
#include <vector>

#include "handoff/PlatformCodePage.h"
#include "tagrule/TagRule.h"
#include "handoff/ExtraArguments.h"
#include "handoff/InstallTag.h"
#include "handoff/RunProcessAndWait.h"
#include "payload/ExtractPayload.h"
#include "payload/WorkDirectory.h"
#include "platform/LastError.h"
#include "platform/ResultCode.h"
#include "platform/UniqueResource.h"
#include "stub/ChildCommandLines.h"
#include "stub/CommandLine.h"
#include "stub/ErrorBoxes.h"
#include "stub/SuitePrograms.h"

namespace {

// How a run ends before the box decision: the code, and whether the error box may report it.
struct Outcome {
    ResultCode resultCode;
    bool showErrorBox;
};

Outcome Fail(ResultCode resultCode) { return Outcome{resultCode, true}; }
Outcome Quiet() { return Outcome{kSuccess, false}; }

// The run's code for a negative HRESULT of extraction or of the install tag: the Win32 error that an HRESULT of
// the Win32 facility (0x8007xxxx) carries in its low 16 bits. Any other HRESULT (E_FAIL, from a call that failed
// without a last error) is kept whole: its low 16 bits name no error.
ResultCode Win32ErrorOf(ResultCode failure) {
    return (Value(failure) & 0xFFFF0000u) == 0x80070000u ? LowWord(failure) : failure;
}

// Owns the work directory once it exists: deletes the tree when the run leaves its scope, unless kept.
class WorkDirectoryOwner {
  public:
    WorkDirectoryOwner(Platform& platform, const char16_t* path) : platform_(platform), path_(path) {}
    ~WorkDirectoryOwner() {
        if (!kept_) {
            // The outcome of the removal never changes the run's result.
            (void)DeleteDirectoryTree(platform_, path_);
        }
    }
    WorkDirectoryOwner(const WorkDirectoryOwner&) = delete;
    WorkDirectoryOwner& operator=(const WorkDirectoryOwner&) = delete;
    void Keep() { kept_ = true; }

  private:
    Platform& platform_;
    const char16_t* path_;
    bool kept_ = false;
};

bool IsSupportedVersion(const OsVersionInfo& version) {
    return (version.majorVersion == 5 && version.minorVersion == 1) ||
           (version.majorVersion == 6 && (version.minorVersion == 0 || version.minorVersion == 1));
}

// The hand-off to the updater after a setup that succeeded (bit 31 clear, no "-au").
Outcome HandOff(Platform& platform, WorkDirectoryOwner& owner, const char16_t* workDirectory,
                const char16_t* updaterPath, const RunOptions& options, char16_t (&commandLine)[kCommandLineCapacity]) {
    if (!Succeeded(ComposeTrampolineLine(platform, workDirectory, options, commandLine))) {
        return Fail(kErrorInvalidData);
    }
    std::uint32_t updaterExitCode = kChildExitCodeInitial;
    const ResultCode result =
        RunProcessAndWait(platform, updaterPath, commandLine, workDirectory,
                          options.hidden ? kTrampolineLimitHidden : kTrampolineLimit, &updaterExitCode);
    if (Succeeded(result)) {
        if (!IsNegative(updaterExitCode)) {
            owner.Keep(); // the updater has taken over the work directory
            return Quiet();
        }
        // The updater reported the failure itself, like a setup that fails with bit 31 set.
        return Outcome{MakeResult(updaterExitCode), false};
    }
    if (result == kErrorTimeout) {
        return Outcome{result, false};
    }
    return Fail(result);
}

// Steps after the version gate: options, work directory, extraction, the setup run and its outcome.
Outcome Install(Platform& platform, ModuleHandle instance, const std::vector<std::u16string>& tokens,
                RunOptions& options) {
    std::uint32_t childExitCode = kChildExitCodeInitial;
    const ResultCode parsed = ParseOptions(platform, tokens, options);
    if (!Succeeded(parsed)) {
        return Fail(parsed);
    }

    char16_t modulePath[kPlatformPathCapacity] = {};
    const std::uint32_t moduleLength = platform.GetModuleFileNameW(instance, modulePath, kPlatformPathCapacity);
    if (moduleLength == 0) {
        return Fail(FailureFromLastError(platform));
    }
    if (moduleLength >= kPlatformPathCapacity) {
        return Fail(kErrorInsufficientBuffer); // a path that fills the buffer was cut short
    }

    char16_t workDirectory[kPathCapacity] = {};
    const ResultCode created = CreateWorkDirectory(platform, workDirectory);
    if (!Succeeded(created)) {
        return Fail(created); // nothing to delete: the directory was not made by this run
    }
    WorkDirectoryOwner owner(platform, workDirectory);

    const ResultCode extracted = ExtractPayload(platform, workDirectory, instance);
    if (IsNegative(extracted)) {
        return Fail(Win32ErrorOf(extracted));
    }

    char16_t setupPath[kPathCapacity] = {};
    char16_t updaterPath[kPathCapacity] = {};
    if (!Succeeded(ComposeChildPaths(platform, workDirectory, setupPath, updaterPath))) {
        return Fail(kErrorBadPathname);
    }

    if (!options.au) {
        bool fromInstallTag = false;
        if (options.extraArguments.empty()) {
            const ResultCode tagged = ReadInstallTag(platform, modulePath, instance, options.extraArguments);
            if (IsNegative(tagged)) {
                return Fail(Win32ErrorOf(tagged));
            }
            fromInstallTag = !options.extraArguments.empty();
        }
        if (StartsWith(platform, options.extraArguments.c_str(), kEscapeMarker, false)) {
            // The run goes on with the arguments as the decoding leaves them.
            (void)DecodeExtraArguments(platform, options.extraArguments);
        }
        // The tag lies outside the signature: what it decodes to may carry values, never a switch or a quote, in
        // the code page a child reads its line in too (the system's, which may differ from the thread's).
        // The caller's own "-tag=" value is the caller's business and stays verbatim.
        if (fromInstallTag) {
            PlatformCodePage systemCodePage(platform, win32::kCpAcp);
            if (CheckTagText(options.extraArguments.data(), options.extraArguments.size(), systemCodePage).fault !=
                TagTextFault::kNone) {
                return Fail(kErrorInvalidData);
            }
        }
    }
    char16_t commandLine[kCommandLineCapacity] = {};
    if (!Succeeded(ComposeSetupLine(platform, options, commandLine))) {
        return Fail(kErrorInvalidData);
    }

    const ResultCode setupResult = RunProcessAndWait(platform, setupPath, commandLine, workDirectory,
                                                     options.au ? kSetupLimitAu : kSetupLimit, &childExitCode);
    if (setupResult == kErrorCancelled) {
        // Tell the updater that the user refused the setup's elevation; the run's result stays 1223.
        // A report line that does not compose is not run at all, and the box rule then applies.
        bool reported = false;
        if (Succeeded(ComposeReportLine(platform, options.extraArguments, commandLine))) {
            reported =
                Succeeded(RunProcessAndWait(platform, updaterPath, commandLine, workDirectory, kReportLimit, nullptr));
        }
        return Outcome{kErrorCancelled, !reported};
    }
    if (!Succeeded(setupResult)) {
        return Fail(setupResult);
    }
    if (childExitCode == kSetupQuietExit || childExitCode == kSetupCancelledExit) {
        return Quiet();
    }
    if (IsNegative(childExitCode)) {
        return Outcome{MakeResult(childExitCode), false}; // the setup reported the failure itself
    }
    if (options.au) {
        owner.Keep();
        return Quiet();
    }
    return HandOff(platform, owner, workDirectory, updaterPath, options, commandLine);
}

// From the version gate to the exit code: the gate, the install, and the error-box decision.
std::uint32_t Run(Platform& platform, ModuleHandle instance, const std::vector<std::u16string>& tokens) {
    OsVersionInfo version = {};
    version.size = sizeof(version);
    if (!platform.GetVersionExW(&version)) {
        // No option has been read yet: the error box is always attempted.
        return ShowErrorBox(platform, instance, FailureFromLastError(platform));
    }
    if (!IsSupportedVersion(version)) {
        return ShowUnsupportedVersionBox(platform, instance);
    }
    RunOptions options;
    const Outcome outcome = Install(platform, instance, tokens, options);
    if (outcome.showErrorBox && !options.hidden && !options.au) {
        return ShowErrorBox(platform, instance, outcome.resultCode);
    }
    return Value(outcome.resultCode);
}

} // namespace

std::uint32_t BootstrapMain(Platform& platform, ModuleHandle instance, const char16_t* commandTail) {
    const std::vector<std::u16string> tokens = SplitCommandLine(commandTail);
    // A hidden window that owns the foreground for the boxes and the children; never shown. A failed
    // creation leaves it empty and the run goes on.
    UniqueWindow window(platform, platform.CreateWindowExW(0, u"STATIC", nullptr, win32::kWsOverlappedWindow,
                                                           win32::kCwUseDefault, win32::kCwUseDefault,
                                                           win32::kCwUseDefault, win32::kCwUseDefault, nullptr, nullptr,
                                                           platform.GetModuleHandleW(nullptr), nullptr));
    (void)platform.SetForegroundWindow(window.Get());
    const std::uint32_t exitCode = Run(platform, instance, tokens);
    window.Close(); // only after any box has been closed
    return exitCode;
}
