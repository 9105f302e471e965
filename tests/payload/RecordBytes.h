// Test helpers that build payload record bytes field by field, including broken ones.
#pragma once

#include <cstdint>
#include <string>

// The 24-byte header with every field given explicitly (little-endian).
inline std::string RecordHeader(const std::string& magic, std::uint32_t version, std::uint16_t unused,
                                std::uint64_t timeStamp, std::uint32_t dataSize, std::uint16_t nameLength) {
    std::string out = magic.substr(0, 4);
    auto put = [&out](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    put(version, 4);
    put(unused, 2);
    put(timeStamp, 8);
    put(dataSize, 4);
    put(nameLength, 2);
    return out;
}

// A well-formed record with the reader's view of the sizes taken from `name` and `data`.
inline std::string RecordBytes(const std::string& name, const std::string& data, std::uint32_t version = 1,
                               std::uint16_t unused = 0, std::uint64_t timeStamp = 0) {
    return RecordHeader("zRES", version, unused, timeStamp, static_cast<std::uint32_t>(data.size()),
                        static_cast<std::uint16_t>(name.size())) +
           name + data;
}
