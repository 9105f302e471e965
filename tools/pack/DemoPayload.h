// The demo payload: a deterministic stand-in with the real payload's shape, around our own two child programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The shape every demo payload has, whatever the two programs' sizes.
constexpr std::size_t kDemoRecordCount = 64;
constexpr std::uint64_t kDemoDataBytes = 4377757;
constexpr std::uint32_t kDemoSmallestRecord = 46;
constexpr std::uint32_t kDemoLargestRecord = 1182208;

enum class DemoContent { Program, Library, LanguageResource, Html, StyleSheet, Script, Gif, Png, Setup, Updater };

struct DemoRecord {
    std::uint32_t id;
    std::string name; // record name as stored
    std::uint64_t size;
    DemoContent content;
};

// The 64 records, ids 1001 to 1064, for a setup and an updater program of the given sizes. One library's size
// takes up what the programs leave of the fixed total; fails when that would not lie strictly between the
// smallest and the largest record.
bool DemoPayloadLayout(std::uint64_t setupSize, std::uint64_t updaterSize, std::vector<DemoRecord>& records,
                       std::string& error);

// The filler bytes of a record that is not one of the two programs: a type signature, then seeded bytes (text for
// pages, style sheet and script). The same record always gives the same bytes.
std::vector<std::uint8_t> DemoFillerContent(const DemoRecord& record);

// Modification time given to the record's file: within a quarter of an hour of one another, some whole seconds,
// some with milliseconds.
void DemoModificationTime(std::uint32_t id, std::int64_t& seconds, std::uint32_t& nanoseconds);

// The host path, relative to the files folder, of a record name: ".\" dropped, backslashes made slashes.
std::string DemoHostPath(const std::string& name);

// Writes the fillers and copies of the two programs under <outputDirectory>/files, with their modification times
// set, and the list <outputDirectory>/payload.tsv ("name<TAB>files/...", ids in order).
bool WriteDemoPayload(const std::string& outputDirectory, const std::string& setupPath, const std::string& updaterPath,
                      std::string& error);
