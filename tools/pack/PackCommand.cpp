// The zelvor-pack command line.
#include "tools/pack/PackCommand.h"

#include "tools/pack/DemoPayload.h"
#include "tools/pack/PackPayload.h"
#include "tools/pack/PayloadList.h"

namespace {

const char kUsage[] =
    "usage: zelvor-pack [--fixed-time] LIST OUTDIR\n"
    "       zelvor-pack [--fixed-time] --dir FOLDER OUTDIR\n"
    "       zelvor-pack --demo OUTDIR --setup PATH --updater PATH\n"
    "\n"
    "Packs payload files into records (ids from 1001) in OUTDIR and writes OUTDIR/payload.rc to embed them.\n"
    "LIST holds one \"name<TAB>file\" per line in id order, names exactly as stored ('#' comments and blank lines\n"
    "allowed; relative files are taken from the list's folder). --dir packs every file below FOLDER in byte-wise\n"
    "order of their backslash-separated names. Records carry their files' modification times, or one fixed time\n"
    "with --fixed-time. --demo writes the demo payload around the two programs into OUTDIR/files and its list\n"
    "OUTDIR/payload.tsv.\n";

int Usage(std::ostream& err, const std::string& problem) {
    err << "zelvor-pack: " << problem << "\n" << kUsage;
    return 2;
}

} // namespace

int RunPackCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    PackOptions options;
    std::string folder, demo, setup, updater;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--help" || argument == "-h") {
            out << kUsage;
            return 0;
        } else if (argument == "--fixed-time") {
            options.fixedTime = true;
        } else if (argument == "--dir" || argument == "--demo" || argument == "--setup" || argument == "--updater") {
            if (!hasValue) {
                return Usage(err, argument + " needs a value");
            }
            std::string& target = argument == "--dir"     ? folder
                                  : argument == "--demo"  ? demo
                                  : argument == "--setup" ? setup
                                                          : updater;
            target = arguments[++i];
        } else if (argument.size() > 1 && argument[0] == '-') {
            return Usage(err, "unknown option " + argument);
        } else {
            positional.push_back(argument);
        }
    }

    std::string error;
    if (!demo.empty()) {
        if (setup.empty() || updater.empty() || !positional.empty() || !folder.empty() || options.fixedTime) {
            return Usage(err, "--demo takes exactly --setup PATH and --updater PATH");
        }
        if (!WriteDemoPayload(demo, setup, updater, error)) {
            err << "zelvor-pack: " << error << "\n";
            return 1;
        }
        out << "zelvor-pack: demo payload written to " << demo << "\n";
        return 0;
    }
    if (!setup.empty() || !updater.empty()) {
        return Usage(err, "--setup and --updater belong to --demo");
    }

    std::vector<PayloadEntry> entries;
    std::string outputDirectory;
    if (!folder.empty()) {
        if (positional.size() != 1) {
            return Usage(err, "--dir FOLDER takes one OUTDIR");
        }
        outputDirectory = positional[0];
        if (!ListPayloadFolder(folder, entries, error)) {
            err << "zelvor-pack: " << error << "\n";
            return 1;
        }
    } else {
        if (positional.size() != 2) {
            return Usage(err, "expected LIST and OUTDIR");
        }
        outputDirectory = positional[1];
        if (!ReadPayloadList(positional[0], entries, error)) {
            err << "zelvor-pack: " << error << "\n";
            return 1;
        }
    }
    if (!PackPayload(entries, outputDirectory, options, error)) {
        err << "zelvor-pack: " << error << "\n";
        return 1;
    }
    out << "zelvor-pack: " << entries.size() << " records, ids " << kFirstPayloadId << " to "
        << kFirstPayloadId + entries.size() - 1 << ", in " << outputDirectory << "\n";
    return 0;
}
