// Packing a payload list into record files and the resource script that embeds them.
#include "tools/pack/PackPayload.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "payload/PayloadRecord.h"

namespace fs = std::filesystem;

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11644473600;

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// The resource compiler reads the path inside double quotes, where a backslash would start an escape.
bool QuotablePath(const std::string& path) {
    for (char c : path) {
        if (c == '"' || c == '\\' || c == '\n' || c == '\r') {
            return false;
        }
    }
    return true;
}

} // namespace

bool WriteWholeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

std::uint64_t FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds) {
    return static_cast<std::uint64_t>(seconds + kUnixEpochInFileTimeSeconds) * 10000000u + nanoseconds / 100u;
}

bool ReadFileTimeStamp(const std::string& path, std::uint64_t& fileTime, std::string& error) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        error = "cannot read the time of " + path;
        return false;
    }
    if (status.st_mtim.tv_sec < -kUnixEpochInFileTimeSeconds) {
        error = "modification time before 1601: " + path;
        return false;
    }
    fileTime = FileTimeFromUnix(status.st_mtim.tv_sec, static_cast<std::uint32_t>(status.st_mtim.tv_nsec));
    return true;
}

std::string RecordFileName(std::uint32_t id) { return std::to_string(id) + ".rcdata"; }

bool PackPayload(const std::vector<PayloadEntry>& entries, const std::string& outputDirectory,
                 const PackOptions& options, std::string& error) {
    std::error_code code;
    fs::create_directories(outputDirectory, code);
    const fs::path directory = fs::absolute(outputDirectory, code).lexically_normal();
    if (code) {
        error = "cannot create " + outputDirectory + ": " + code.message();
        return false;
    }
    const fs::path script = directory / "payload.rc";
    // A failed run must not leave the script of an earlier one behind.
    fs::remove(script, code);
    if (entries.empty()) {
        error = "the payload list is empty";
        return false;
    }
    if (entries.size() > kLastPayloadId - kFirstPayloadId + 1) {
        error = "too many records: " + std::to_string(entries.size()) + " (ids end at 65535)";
        return false;
    }
    if (!QuotablePath(directory.generic_string())) {
        error = "output path unusable in a resource script: " + directory.string();
        return false;
    }

    std::string scriptText = "LANGUAGE 0, 0\n";
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> record;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PayloadEntry& entry = entries[i];
        const std::uint32_t id = kFirstPayloadId + static_cast<std::uint32_t>(i);
        if (!ReadWholeFile(entry.file, data, error)) {
            return false;
        }
        std::uint64_t timeStamp = kFixedTimeStamp;
        if (!options.fixedTime && !ReadFileTimeStamp(entry.file, timeStamp, error)) {
            return false;
        }
        record.clear();
        if (!WritePayloadRecord(entry.name, timeStamp, data.data(), data.size(), record)) {
            error = "record " + std::to_string(id) + " (" + entry.file + "): name refused or file too large";
            return false;
        }
        const fs::path recordFile = directory / RecordFileName(id);
        if (!WriteWholeFile(recordFile, record, error)) {
            return false;
        }
        scriptText += std::to_string(id) + " RCDATA \"" + recordFile.generic_string() + "\"\n";
    }
    return WriteWholeFile(script, std::vector<std::uint8_t>(scriptText.begin(), scriptText.end()), error);
}
