// The payload record: one stored file as a 24-byte header, its relative name and its bytes; reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "payload/PayloadName.h"

// Header layout, little-endian and packed. Only the magic, the data size and the name length are ever read;
// the version, the 16-bit field at 8 and the time stamp are written by the packing tool and ignored otherwise.
#pragma pack(push, 1)
struct PayloadRecordHeader {
    char magic[4];            // "zRES"
    std::uint32_t version;    // 1
    std::uint16_t unused;     // 0
    std::uint64_t timeStamp;  // FILETIME: 100 ns intervals since 1601-01-01 UTC
    std::uint32_t dataSize;   // bytes of data after the name
    std::uint16_t nameLength; // bytes of name after the header
};
#pragma pack(pop)

constexpr std::size_t kPayloadMagicOffset = 0;
constexpr std::size_t kPayloadVersionOffset = 4;
constexpr std::size_t kPayloadUnusedOffset = 8;
constexpr std::size_t kPayloadTimeStampOffset = 10;
constexpr std::size_t kPayloadDataSizeOffset = 18;
constexpr std::size_t kPayloadNameLengthOffset = 22;
constexpr std::size_t kPayloadHeaderSize = 24;
static_assert(offsetof(PayloadRecordHeader, magic) == kPayloadMagicOffset, "record layout");
static_assert(offsetof(PayloadRecordHeader, version) == kPayloadVersionOffset, "record layout");
static_assert(offsetof(PayloadRecordHeader, unused) == kPayloadUnusedOffset, "record layout");
static_assert(offsetof(PayloadRecordHeader, timeStamp) == kPayloadTimeStampOffset, "record layout");
static_assert(offsetof(PayloadRecordHeader, dataSize) == kPayloadDataSizeOffset, "record layout");
static_assert(offsetof(PayloadRecordHeader, nameLength) == kPayloadNameLengthOffset, "record layout");
static_assert(sizeof(PayloadRecordHeader) == kPayloadHeaderSize, "record layout");

constexpr char kPayloadMagic[4] = {'z', 'R', 'E', 'S'};
constexpr std::uint32_t kPayloadVersion = 1;
// The reader copies a name into a buffer of this many bytes and ends it with a zero byte.
constexpr std::size_t kPayloadNameMaxLength = kPayloadNameMaxBytes;
constexpr std::size_t kPayloadNameBufferSize = kPayloadNameMaxLength + 1;

enum class PayloadRecordKind {
    NotARecord, // fewer than four bytes, or the first four are not the magic: left alone
    Malformed,  // has the magic but breaks the limits, or its name is refused: extraction fails
    Record,
};

// What the reader found. For a Record, name/nameLength and data/dataSize point into the given bytes.
struct PayloadRecordView {
    PayloadRecordKind kind = PayloadRecordKind::NotARecord;
    const std::uint8_t* name = nullptr;
    std::size_t nameLength = 0;
    const std::uint8_t* data = nullptr;
    std::uint32_t dataSize = 0;
};

// True when a record name may be stored and extracted: CheckPayloadName (payload/PayloadName.h) finds no fault.
bool IsAcceptedPayloadName(const std::uint8_t* name, std::size_t length);

// Reads the record in `size` bytes at `data` (null only with size 0). Consults the magic, the data size, the name
// length and the name; bytes after the data are ignored. Never reads outside [data, data + size).
PayloadRecordView ReadPayloadRecord(const std::uint8_t* data, std::size_t size);

// Appends a record's header and name (magic, version 1, 0 at offset 8, the time stamp, the data size, the name's
// length, the name) for `dataSize` bytes of data that follow it. Returns false and leaves `out` unchanged when the
// name is refused or the record would not fit 32 bits.
bool WritePayloadRecordHead(const std::string& name, std::uint64_t timeStamp, std::uint64_t dataSize,
                            std::vector<std::uint8_t>& out);

// Appends one record (its head, then the data) to `out`.
// Returns false and leaves `out` unchanged when the name is refused or the record would not fit 32 bits.
bool WritePayloadRecord(const std::string& name, std::uint64_t timeStamp, const std::uint8_t* data,
                        std::size_t dataSize, std::vector<std::uint8_t>& out);
