// The setup and updater paths inside the work directory and the three child command lines.
#include "stub/ChildCommandLines.h"

#include "stub/SuitePrograms.h"
#include "tagrule/ChildLineBounds.h"

namespace {
// In ComposeSetupLine's insert order, %1 is the extra arguments and %2 the hidden switch. The
// switch sits directly against "-install", so an empty switch leaves a plain "-install".
constexpr char16_t kSetupLineWithExtra[] = u"-install%2!s! -extra %1!s!";
// Here %1 is a number formatted with !d! and %2 the extra arguments, the reverse of the setup
// line's order. ComposeReportLine builds its inserts to match.
constexpr char16_t kReportLineWithExtra[] = u"-call -extra %2!s! -error %1!d!";

// A stamper lets through no text longer than kTagTextLimit, computed from the trampoline line with the longest work
// directory and interface switch: the other lines that carry the text are shorter.
static_assert(LiteralLength(kSetupLineWithExtra) - 2 * kInsertLength + LiteralLength(kHiddenSwitch) <
                  kTrampolineFixedLength,
              "the setup line is shorter than the trampoline line");
// The report line carries no work directory, while the trampoline line's bound counts one of up to
// kPathCapacity - 2 units. That length is therefore added to the trampoline side, and 10 units are
// allowed for the number.
static_assert(LiteralLength(kReportLineWithExtra) - 2 * kInsertLength + 10 < kTrampolineFixedLength + kPathCapacity - 2,
              "the report line (with a number of up to 10 digits) is shorter than the trampoline line");

// Only the setup line uses this, so "-minimum_ui" never reaches the setup.
const char16_t* HiddenSwitch(const RunOptions& options) { return options.hidden ? kHiddenSwitch : u""; }

// "-hidden" wins over "-minimum_ui"; at most one of the two is passed.
const char16_t* InterfaceSwitch(const RunOptions& options) {
    // Testing hidden first gives "-hidden" precedence when both flags are set.
    if (options.hidden) {
        return kHiddenSwitch;
    }
    return options.minimumUi ? kMinimumUiSwitch : u"";
}

// The array reference makes N the insert count, so the count handed to ComposeText always matches
// the array. Any failure to compose, including a line longer than kCommandLineCapacity, comes back
// as kErrorInvalidData (13).
template <std::size_t N>
ResultCode ComposeLine(Platform& platform, const char16_t* source, const TemplateInsert (&inserts)[N],
                       char16_t (&commandLine)[kCommandLineCapacity]) {
    return ComposeText(platform, source, inserts, N, commandLine, kCommandLineCapacity, kErrorInvalidData);
}
} // namespace

// The setup sits in the ZELVOR_VERSION_FOLDER subfolder and the updater directly in the work
// directory. If the setup path fails, the updater path is left untouched, and either failure is
// kErrorBadPathname.
ResultCode ComposeChildPaths(Platform& platform, const char16_t* workDirectory, char16_t (&setupPath)[kPathCapacity],
                             char16_t (&updaterPath)[kPathCapacity]) {
    const TemplateInsert setupInserts[] = {TextInsert(workDirectory), TextInsert(kSetupProgram)};
    // ZELVOR_VERSION_FOLDER must expand to a string literal, because it is joined to the
    // neighbouring literals at compile time.
    const ResultCode setup = ComposeText(platform, u"%1!s!\\" ZELVOR_VERSION_FOLDER "\\%2!s!", setupInserts, 2,
                                         setupPath, kPathCapacity, kErrorBadPathname);
    if (!Succeeded(setup)) {
        return setup;
    }
    const TemplateInsert updaterInserts[] = {TextInsert(workDirectory), TextInsert(kUpdaterProgram)};
    return ComposeText(platform, u"%1!s!\\%2!s!", updaterInserts, 2, updaterPath, kPathCapacity, kErrorBadPathname);
}

ResultCode ComposeSetupLine(Platform& platform, const RunOptions& options,
                            char16_t (&commandLine)[kCommandLineCapacity]) {
    // With "-au", the extra arguments and the hidden switch are ignored. The single empty insert
    // leaves the line as "-install -silent" followed by two spaces.
    if (options.au) {
        const TemplateInsert inserts[] = {TextInsert(u"")};
        return ComposeLine(platform, u"-install -silent  %1!s!", inserts, commandLine);
    }
    const TemplateInsert inserts[] = {TextInsert(options.extraArguments.c_str()), TextInsert(HiddenSwitch(options))};
    // Empty extra arguments select the template without "-extra", so "-extra" is never passed with
    // no value. %1 then goes unused.
    return ComposeLine(platform, options.extraArguments.empty() ? u"-install%2!s!" : kSetupLineWithExtra, inserts,
                       commandLine);
}

ResultCode ComposeTrampolineLine(Platform& platform, const char16_t* workDirectory, const RunOptions& options,
                                 char16_t (&commandLine)[kCommandLineCapacity]) {
    // %1 is the work directory, %2 the extra arguments and %3 the interface switch, the order
    // kTrampolineLineWithExtra is written for.
    const TemplateInsert inserts[] = {TextInsert(workDirectory), TextInsert(options.extraArguments.c_str()),
                                      TextInsert(InterfaceSwitch(options))};
    // The quotes keep a work directory that contains spaces as one argument after "-t".
    return ComposeLine(platform,
                       options.extraArguments.empty() ? u"-trampoline -t \"%1!s!\"%3!s!" : kTrampolineLineWithExtra,
                       inserts, commandLine);
}

ResultCode ComposeReportLine(Platform& platform, const std::u16string& extraArguments,
                             char16_t (&commandLine)[kCommandLineCapacity]) {
    // The number is always kReportCancelledCode; only the extra arguments vary between calls.
    const TemplateInsert inserts[] = {NumberInsert(kReportCancelledCode), TextInsert(extraArguments.c_str())};
    return ComposeLine(platform, extraArguments.empty() ? u"-call -error %1!d!" : kReportLineWithExtra, inserts,
                       commandLine);
}
