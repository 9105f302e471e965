// Packing a payload: the checks made before anything is written, record files and the resource script that embeds
// them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "payload/SuiteNames.h" // record ids from kFirstPayloadId, the two programs
#include "tools/cli/ToolFiles.h"
#include "tools/pack/PayloadList.h"

// 2022-06-22 09:41:00 UTC as a FILETIME: the time stamp of every record with --fixed-time.
constexpr std::uint64_t kFixedTimeStamp = 133003644600000000ull;
// The stub maps its own image, which must stay below 2 GiB: the files of one payload together stay below this.
constexpr std::uint64_t kPayloadSizeLimit = 0x7FFFFFFFu - (64u << 20);

// FILETIME (100 ns since 1601-01-01 UTC) of a Unix time.
std::uint64_t FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds);

struct PackOptions {
    bool fixedTime = false;            // every record stamped kFixedTimeStamp instead of its file's modification time
    bool allowMissingPrograms = false; // a payload without the setup or the updater program (for tests)
};

// One file of a checked payload: its entry, its size and the time stamp its record carries.
struct PayloadFile {
    PayloadEntry entry;
    std::uint64_t size = 0;
    std::uint64_t timeStamp = 0;
};

// What was packed, for the tool's report.
struct PackSummary {
    std::size_t records = 0;
    std::uint64_t fileBytes = 0;
    std::string largestName;
    std::uint64_t largestSize = 0;
    std::uint64_t outputBytes = 0;
};

// Checks a payload before anything is written: at least one entry and at most one per id; every name one the stub
// would extract and no two names alike without regard to case; both programs present (unless allowed missing);
// every file a regular file that can be opened, measured before it is read, within the record limit; all files
// together within kPayloadSizeLimit. Fills `files` on success; `fault` names the line or file on failure.
bool CheckPayload(const std::vector<PayloadEntry>& entries, const PackOptions& options, std::vector<PayloadFile>& files,
                  FileFault& fault);

// Writes the record of `file` to `output`: its head, then the file's bytes, copied inside the kernel where it can
// (OutputFile::CopyFrom). The file must still have the size CheckPayload measured when it is opened, and must not
// change while it is copied (CheckInputUnchanged).
bool WritePayloadRecordTo(OutputFile& output, const PayloadFile& file, FileFault& fault);

// Name of the record file written for `id`.
std::string RecordFileName(std::uint32_t id);

// Writes `bytes` as the whole content of `path`; false with `error` set when it cannot.
bool WriteWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// Checks the payload, then writes one record file per entry (ids from 1001 in list order) and "payload.rc" ("LANGUAGE
// 0, 0", then one line per record `<id> RCDATA "<absolute path>"` with forward slashes) into a new folder beside
// `outputDirectory`, which then takes the place of `outputDirectory`: a failure leaves `outputDirectory` as it was,
// and nothing of an earlier run stays. An existing `outputDirectory` must hold only such files.
bool PackPayload(const std::vector<PayloadEntry>& entries, const std::string& outputDirectory,
                 const PackOptions& options, FileFault& fault, PackSummary& summary);
