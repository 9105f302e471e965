// Packing a payload list into record files and the resource script that embeds them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/pack/PayloadList.h"

// The payload's resource ids count from here, one per record in list order.
constexpr std::uint32_t kFirstPayloadId = 1001;
constexpr std::uint32_t kLastPayloadId = 0xFFFF;
// 2022-06-22 09:41:00 UTC as a FILETIME: the time stamp of every record with --fixed-time.
constexpr std::uint64_t kFixedTimeStamp = 133003644600000000ull;

// FILETIME (100 ns since 1601-01-01 UTC) of a Unix time.
std::uint64_t FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds);

// The modification time of `path` as a FILETIME.
bool ReadFileTimeStamp(const std::string& path, std::uint64_t& fileTime, std::string& error);

struct PackOptions {
    bool fixedTime = false; // every record stamped kFixedTimeStamp instead of its file's modification time
};

// Name of the record file written for `id`.
std::string RecordFileName(std::uint32_t id);

// Writes `bytes` as the whole content of `path`; false with `error` set when it cannot.
bool WriteWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// Writes one record file per entry into `outputDirectory` (created if missing), ids from 1001 in list order, and
// then "payload.rc" there: "LANGUAGE 0, 0", then one line per record `<id> RCDATA "<absolute path>"` with forward
// slashes. Fails, leaving no payload.rc, on an empty list, more entries than ids, a refused name, a file that
// can't be read or is too large for a record, or an output path the script could not quote.
bool PackPayload(const std::vector<PayloadEntry>& entries, const std::string& outputDirectory,
                 const PackOptions& options, std::string& error);
