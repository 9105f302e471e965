// zelvor-inspect: lists what a built stub carries, or checks its resource section against the stub's layout.
#include <iostream>
#include <string>
#include <vector>

#include "tools/cli/ToolCommand.h"
#include "tools/cli/ToolMain.h"
#include "tools/cli/ToolFiles.h"
#include "tools/inspect/CheckStubLayout.h"
#include "tools/inspect/DescribeStub.h"
#include "tools/inspect/DescribeStubJson.h"

namespace {

// The usage lines list only the flag combinations that RunInspectTool accepts after parsing. It
// rejects --offsets with --json or --check, and --expect-records or --twin without --check or
// --json, so a change to those rules must change these texts too.
const ToolDescription kTool = {
    "zelvor-inspect",
    "usage: zelvor-inspect [--offsets] STUB.exe\n"
    "       zelvor-inspect --check [--expect-records N] [--twin] STUB.exe\n"
    "       zelvor-inspect --json [--check] [--expect-records N] [--twin] STUB.exe\n",
    "Without --check: lists headers, resources, string tables, manifest, icons, payload records, the certificate\n"
    "table (signatures, and whether an install tag follows) and the install tag. Text from the file is shown\n"
    "with bytes outside printable ASCII escaped (\\xNN).\n"
    "With --check: reports every difference from the stub's resource layout on standard output and fails when\n"
    "there is any.\n"
    "With --json: one JSON object on standard output for a pipeline (fields in the README): the image's form,\n"
    "machine, image version, sections, resources by type, payload records, certificate table, install tag (its\n"
    "text escaped: every byte outside printable ASCII as \\u00NN) and the checks that passed; with --check it\n"
    "fails when the layout check does.\n"
    "\n"
    "options:\n"
    "  --offsets             also give each resource's file offsets\n"
    "  --check               compare with the stub's resource layout\n"
    "  --json                print the JSON page instead of the listing\n"
    "  --expect-records N    with --check: the number of payload records the stub must carry\n"
    "  --twin                with --check: expect the x86-64 twin (a test vehicle) instead of the PE32 stub\n"
    "  -h, --help            print this help\n"
    "  --version             print the version\n",
    "exit codes:\n"
    "  0  done; with --check: the resource section matches the stub's layout\n"
    "  1  failed: \"zelvor-inspect: what failed: path: reason\" on standard error (with --check: differences\n"
    "     found, listed on standard output)\n"
    "  2  usage error: the command line is wrong\n",
};

// The command line is validated in full before the file is read, so a bad command line exits with
// the usage code even when the file does not exist. After the read exactly one mode runs, tested
// in this order: JSON (where --check only decides the exit code), then the layout check, then the
// plain listing.
int RunInspectTool(const std::vector<std::string>& arguments) {
    CLI::App app;
    ConfigureToolApp(app, kTool);
    bool check = false;
    bool json = false;
    DescribeOptions describe;
    StubCheckOptions options;
    // This is kept apart from options.expectedRecords so that an absent --expect-records leaves
    // the default StubCheckOptions gives it rather than writing 0 into it.
    std::size_t expectedRecords = 0;
    std::string path;
    app.add_flag("--check", check);
    app.add_flag("--offsets", describe.offsets);
    app.add_flag("--json", json);
    app.add_flag("--twin", options.twin);
    // The option handle is kept so count() can tell "--expect-records 0" apart from no option at
    // all.
    CLI::Option* expect = app.add_option("--expect-records", expectedRecords)->check(CLI::NonNegativeNumber);
    app.add_option("stub", path)->required();
    // Any result other than kExitContinue (help, version or a usage error) is already the exit
    // code and is returned unchanged.
    const int parsed = ParseToolArguments(app, kTool, arguments, std::cout, std::cerr);
    if (parsed != kExitContinue) {
        return parsed;
    }
    if (expect->count() != 0) {
        if (!check && !json) {
            return ReportUsageError(kTool, "--expect-records belongs to --check or --json", std::cerr);
        }
        options.expectedRecords = expectedRecords;
    }
    // --twin and --expect-records are accepted with --json alone, because DescribeStubJson always
    // runs the layout check with these options.
    if (json && describe.offsets) {
        return ReportUsageError(kTool, "--offsets belongs to the listing, not to --json", std::cerr);
    }
    if (options.twin && !check && !json) {
        return ReportUsageError(kTool, "--twin belongs to --check or --json", std::cerr);
    }
    if (check && describe.offsets) {
        return ReportUsageError(kTool, "--offsets belongs to the listing, not to --check", std::cerr);
    }

    std::vector<std::uint8_t> bytes;
    FileFault fault;
    // The whole file is read under kToolFileSizeLimit. On failure the fault's own what, path and
    // reason are reported.
    if (!ReadWholeFileChecked(path, kToolFileSizeLimit, "cannot read", bytes, fault)) {
        return ReportFailure(kTool, fault.what, fault.path, fault.reason, std::cerr);
    }
    // Only standard-output lines in check mode use the escaped path; failure reports are handed
    // the path as given.
    const std::string shown = EscapeForTerminal(path);
    if (json) {
        std::string document, error;
        bool layoutPassed = false;
        // layoutPassed is filled on every JSON run, but it affects the exit code only with
        // --check. Without --check, a stub with differences still exits 0.
        if (!DescribeStubJson(path, bytes.data(), bytes.size(), options, document, layoutPassed, error)) {
            return ReportFailure(kTool, "cannot read the image", path, error, std::cerr);
        }
        std::cout.write(document.data(), static_cast<std::streamsize>(document.size()));
        if (!std::cout.flush()) {
            return ReportFailure(kTool, "cannot write the page", "", "standard output failed", std::cerr);
        }
        // The page is written and flushed before the check result is judged, so a pipeline gets
        // the whole document even when the exit code is 1.
        if (check && !layoutPassed) {
            return ReportFailure(kTool, "check failed", path, "differences from the stub's resource layout", std::cerr);
        }
        return kExitDone;
    }
    if (check) {
        // Each difference goes to standard output as "path: difference", both escaped. The count
        // then goes to standard error, for example 3 differences give "3 differences from the
        // stub's resource layout".
        const std::vector<std::string> differences = CheckStubLayout(bytes.data(), bytes.size(), options);
        for (const std::string& difference : differences) {
            std::cout << shown << ": " << EscapeForTerminal(difference) << "\n";
        }
        // The flush result is not checked here. The flush puts the difference lines out before the
        // failure line goes to standard error.
        std::cout.flush();
        if (!differences.empty()) {
            return ReportFailure(kTool, "check failed", path,
                                 std::to_string(differences.size()) + " differences from the stub's resource layout",
                                 std::cerr);
        }
        std::cout << shown << ": the resource section matches the stub's layout\n";
        return kExitDone;
    }
    std::string listing, error;
    // Only listing mode uses describe, and describe.offsets is the one option --offsets sets.
    if (!DescribeStub(bytes.data(), bytes.size(), describe, listing, error)) {
        return ReportFailure(kTool, "cannot read the image", path, error, std::cerr);
    }
    std::cout.write(listing.data(), static_cast<std::streamsize>(listing.size()));
    // A failed write of the listing gives kExitFailed with no message, unlike a failed write of
    // the JSON page.
    return std::cout.flush() ? kExitDone : kExitFailed;
}

} // namespace

ZELVOR_TOOL_MAIN(RunInspectTool)
