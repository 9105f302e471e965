// The zelvor-pack command line.
#include "tools/pack/PackCommand.h"

#include "tools/cli/InstalledTemplate.h"
#include "tools/cli/ToolCommand.h"
#include "tools/pack/DemoPayload.h"
#include "tools/pack/PackPayload.h"
#include "tools/pack/PackTemplate.h"
#include "tools/pack/PayloadList.h"
#include "payload/SuiteNames.h"

namespace {

// Handed to ConfigureToolApp, ParseToolArguments, ReportFailure and ReportUsageError, so the help
// and every message carry the same tool name and text.
const ToolDescription kTool = {
    "zelvor-pack",
    "usage: zelvor-pack [OPTIONS] (--list LIST | --dir FOLDER) [--template TEMPLATE.exe] -o OUT.exe\n"
    "       zelvor-pack [OPTIONS] (--list LIST | --dir FOLDER) --rc-dir OUTDIR\n"
    "       zelvor-pack --demo OUTDIR --setup PATH --updater PATH\n",
    "Packs payload files into records (ids from 1001, language neutral, code page 1252). With --template, writes\n"
    "OUT.exe: a copy of the template (the stub with an empty payload, ZelvorInstallerTemplate.exe of the Windows\n"
    "build) whose resource section is rebuilt around the records, ready to sign; no compiler is needed. Without\n"
    "--template, the template installed with the tools (../share/zelvor-tools/ZelvorInstallerTemplate.exe from\n"
    "the folder of zelvor-pack) is used. With\n"
    "--rc-dir, writes the records and OUTDIR/payload.rc, the resource script that embeds them. Outputs are\n"
    "written whole through a temporary file or folder beside them: a failure leaves an output as it was, and\n"
    "nothing of an earlier run stays.\n"
    "\n"
    "Before writing anything the payload is checked: every name one the stub extracts, no two names that land\n"
    "on the same file (Windows does not tell names apart by case), both programs the stub starts present\n"
    "(\"" ZELVOR_VERSION_FOLDER
    "\\ZelvorUpdaterSetup.exe\" and \"ZelvorUpdater.exe\" or \".\\ZelvorUpdater.exe\"), and every\n"
    "file a regular file within the size limit. A refusal names the list's line or the file.\n"
    "\n"
    "options:\n"
    "  --list LIST               one \"name<TAB>file\" per line in id order, names exactly as stored; '#'\n"
    "                            comments and blank lines allowed; relative files from the list's folder\n"
    "  --dir FOLDER              every file below FOLDER, in byte-wise order of the backslash-separated names\n"
    "  --template TEMPLATE.exe   the unsigned template to pack into (a signed one is refused); default: the\n"
    "                            installed one\n"
    "  -o, --output OUT.exe      the stub to write\n"
    "  --rc-dir OUTDIR           where the records and payload.rc go\n"
    "  --fixed-time              one fixed time stamp on every record instead of each file's modification time\n"
    "  --allow-missing-programs  pack a payload without the setup or the updater program (for tests)\n"
    "  --demo OUTDIR             write the demo payload around the two programs into OUTDIR/files and its list\n"
    "                            OUTDIR/payload.tsv\n"
    "  -h, --help                print this help\n"
    "  --version                 print the version\n",
    "exit codes:\n"
    "  0  done\n"
    "  1  failed or refused: \"zelvor-pack: what failed: path: reason\" on standard error\n"
    "  2  usage error: the command line is wrong\n",
};

// Spreads a FileFault from the packing functions over ReportFailure's three parts, giving the
// "what: path: reason" shape the help describes, and passes on the exit code ReportFailure
// returns.
int Fail(const FileFault& fault, std::ostream& err) {
    return ReportFailure(kTool, fault.what, fault.path, fault.reason, err);
}

} // namespace

// Parses first, then settles the mode: demo, packing into a template, or a resource-script folder.
// The parser knows only the exclusions declared below; every other rule about which options go
// together is checked by hand after parsing, and each one broken returns a usage error before any
// payload file is read or written.
int RunPackCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    CLI::App app;
    ConfigureToolApp(app, kTool);
    PackOptions options;
    std::string list, folder, rcDirectory, demo, setup, updater;
    CLI::Option* listOption = app.add_option("--list", list);
    CLI::Option* folderOption = app.add_option("--dir", folder);
    CLI::Option* rcOption = app.add_option("--rc-dir", rcDirectory);
    std::string templatePath, outputPath;
    CLI::Option* templateOption = app.add_option("--template", templatePath);
    CLI::Option* outputOption = app.add_option("-o,--output", outputPath);
    // Declared to the parser, so --rc-dir together with --template or -o is refused while parsing,
    // and later code can read the presence of --rc-dir alone as the choice of output.
    rcOption->excludes(templateOption);
    rcOption->excludes(outputOption);
    app.add_flag("--fixed-time", options.fixedTime);
    app.add_flag("--allow-missing-programs", options.allowMissingPrograms);
    CLI::Option* demoOption = app.add_option("--demo", demo);
    CLI::Option* setupOption = app.add_option("--setup", setup);
    CLI::Option* updaterOption = app.add_option("--updater", updater);
    // With the two inputs exclusive, at most one of the readers further down fills the entry list.
    listOption->excludes(folderOption);
    const int parsed = ParseToolArguments(app, kTool, arguments, out, err);
    // Anything but kExitContinue, whether from help, the version or a parse error, ends the run
    // with that code.
    if (parsed != kExitContinue) {
        return parsed;
    }

    // Demo mode takes exactly the two program paths; any other option, the two flags included, is
    // refused rather than silently ignored.
    if (demoOption->count() != 0) {
        if (setupOption->count() == 0 || updaterOption->count() == 0 || listOption->count() != 0 ||
            folderOption->count() != 0 || rcOption->count() != 0 || templateOption->count() != 0 ||
            outputOption->count() != 0 || options.fixedTime || options.allowMissingPrograms) {
            return ReportUsageError(kTool, "--demo takes exactly --setup PATH and --updater PATH", err);
        }
        std::string error;
        if (!WriteDemoPayload(demo, setup, updater, error)) {
            return ReportFailure(kTool, "cannot write the demo payload", demo, error, err);
        }
        out << "zelvor-pack: demo payload written to " << EscapeForTerminal(demo) << "\n";
        return kExitDone;
    }
    // Outside demo mode the program paths have no use, so giving them is a usage error.
    if (setupOption->count() != 0 || updaterOption->count() != 0) {
        return ReportUsageError(kTool, "--setup and --updater belong to --demo", err);
    }
    if (listOption->count() == 0 && folderOption->count() == 0) {
        return ReportUsageError(kTool, "give --list LIST or --dir FOLDER", err);
    }
    // Without --rc-dir, -o is required; --template may still be left out because of the fallback
    // below.
    if (rcOption->count() == 0 && outputOption->count() == 0) {
        return ReportUsageError(kTool,
                                "give -o OUT.exe (with --template TEMPLATE.exe or the installed template), or "
                                "--rc-dir OUTDIR",
                                err);
    }
    // Packing into a template without --template: the installed one is looked up and must exist
    // now, so a missing installation is a usage error, exit 2, naming the path looked at or
    // "(unknown)" when none could be worked out.
    if (rcOption->count() == 0 && templateOption->count() == 0) {
        templatePath = InstalledTemplatePath();
        if (templatePath.empty() || !PathExists(templatePath)) {
            return ReportUsageError(kTool,
                                    "give --template TEMPLATE.exe: no template is installed at " +
                                        EscapeForTerminal(templatePath.empty() ? "(unknown)" : templatePath),
                                    err);
        }
    }

    std::vector<PayloadEntry> entries;
    std::string error;
    // Only one of these two readers runs; either one refusing reports the list or the folder as
    // given.
    if (listOption->count() != 0 && !ReadPayloadList(list, entries, error)) {
        return ReportFailure(kTool, "cannot use the payload list", list, error, err);
    }
    if (folderOption->count() != 0 && !ListPayloadFolder(folder, entries, error)) {
        return ReportFailure(kTool, "cannot use the folder", folder, error, err);
    }
    FileFault fault;
    PackSummary summary;
    // Reaching here, no --rc-dir means -o was given, and templatePath holds either the option's
    // value or the installed template.
    const bool intoTemplate = rcOption->count() == 0;
    if (intoTemplate ? !PackIntoTemplate(entries, templatePath, outputPath, options, fault, summary)
                     : !PackPayload(entries, rcDirectory, options, fault, summary)) {
        return Fail(fault, err);
    }
    // The id range follows from the count: with ids from 1001 as the help states, 3 records give
    // "ids 1001 to 1003". CheckPayload refuses an empty payload, so the count is at least one.
    // Names and paths are escaped before they reach the terminal.
    out << "zelvor-pack: " << summary.records << " records (ids " << kFirstPayloadId << " to "
        << kFirstPayloadId + summary.records - 1 << "), " << summary.fileBytes << " bytes of files; the largest is \""
        << EscapeForTerminal(summary.largestName) << "\" (" << summary.largestSize << " bytes); wrote "
        << EscapeForTerminal(intoTemplate ? outputPath : rcDirectory) << " (" << summary.outputBytes
        << (intoTemplate ? " bytes; sign it, then stamp it)\n" : " bytes of records)\n");
    return kExitDone;
}
