// Reading and writing payload records.
#include "payload/PayloadRecord.h"

#include <cstring>

#include "payload/PayloadName.h"
#include "pe/PeLayout.h" // the little-endian readers

namespace {

// Appends the lowest byte first and drops bits above `8 * bytes`: a value of 0x1234 with 2 bytes
// appends 0x34, then 0x12.
void AppendLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

} // namespace

bool IsAcceptedPayloadName(const std::uint8_t* name, std::size_t length) {
    return CheckPayloadName(reinterpret_cast<const char*>(name), length) == PayloadNameFault::kNone;
}

// The kind stays NotARecord until the magic matches, then stays Malformed until every limit and
// the name pass.
PayloadRecordView ReadPayloadRecord(const std::uint8_t* data, std::size_t size) {
    PayloadRecordView view;
    // The size is checked before memcmp, so the four magic bytes are never read past the end.
    if (data == nullptr || size < sizeof(kPayloadMagic) ||
        std::memcmp(data + kPayloadMagicOffset, kPayloadMagic, sizeof(kPayloadMagic)) != 0) {
        return view;
    }
    view.kind = PayloadRecordKind::Malformed;
    // The magic is present but the header is cut short, so the resource counts as a broken record
    // rather than a foreign one.
    if (size < kPayloadHeaderSize) {
        return view;
    }
    const std::uint32_t dataSize = ReadLe32(data + kPayloadDataSizeOffset);
    const std::size_t nameLength = ReadLe16(data + kPayloadNameLengthOffset);
    // Compared piece by piece against what is left, so no sum can wrap.
    const std::size_t afterHeader = size - kPayloadHeaderSize;
    // With size 30, afterHeader is 6; a name length of 4 leaves 2 bytes, so a data size of 3 makes
    // the record Malformed.
    if (nameLength > afterHeader || dataSize > afterHeader - nameLength) {
        return view;
    }
    const std::uint8_t* name = data + kPayloadHeaderSize;
    // A refused name makes the record Malformed, which stops extraction instead of skipping the
    // record.
    if (!IsAcceptedPayloadName(name, nameLength)) {
        return view;
    }
    view.kind = PayloadRecordKind::Record;
    view.name = name;
    view.nameLength = nameLength;
    // The data begins right after the name; any bytes after `dataSize` are not exposed.
    view.data = name + nameLength;
    view.dataSize = dataSize;
    return view;
}

bool WritePayloadRecordHead(const std::string& name, std::uint64_t timeStamp, std::uint64_t dataSize,
                            std::vector<std::uint8_t>& out) {
    const auto* nameBytes = reinterpret_cast<const std::uint8_t*>(name.data());
    if (!IsAcceptedPayloadName(nameBytes, name.size())) {
        return false;
    }
    // A resource's size is a 32-bit value: header, name and data together must fit it.
    const std::uint64_t limit = 0xFFFFFFFFu - kPayloadHeaderSize - name.size();
    // With a 10-byte name, the limit is 4294967295 - 24 - 10 = 4294967261 bytes of data; names are
    // at most 259 bytes, so the subtraction never wraps.
    if (dataSize > limit) {
        return false;
    }
    // All refusals come before this point, so a failing call never appends anything.
    out.reserve(out.size() + kPayloadHeaderSize + name.size());
    out.insert(out.end(), kPayloadMagic, kPayloadMagic + sizeof(kPayloadMagic));
    AppendLittleEndian(out, kPayloadVersion, 4);
    AppendLittleEndian(out, 0, 2);
    AppendLittleEndian(out, timeStamp, 8);
    AppendLittleEndian(out, dataSize, 4);
    // The data size cannot exceed its 4 bytes because of the limit above, and an accepted name of
    // at most 259 bytes fits 2.
    AppendLittleEndian(out, name.size(), 2);
    out.insert(out.end(), nameBytes, nameBytes + name.size());
    return true;
}

bool WritePayloadRecord(const std::string& name, std::uint64_t timeStamp, const std::uint8_t* data,
                        std::size_t dataSize, std::vector<std::uint8_t>& out) {
    // A null pointer is allowed only with no data, so a zero-size record is written from its head
    // alone.
    if (dataSize != 0 && data == nullptr) {
        return false;
    }
    if (!WritePayloadRecordHead(name, timeStamp, dataSize, out)) {
        return false;
    }
    if (dataSize != 0) {
        out.insert(out.end(), data, data + dataSize);
    }
    return true;
}
