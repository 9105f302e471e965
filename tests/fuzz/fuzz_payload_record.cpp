// sources: payload/PayloadRecord.cpp payload/PayloadName.cpp
// Fuzzes the payload record reader: any bytes, read without overread, and a Record's view stays inside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "payload/PayloadRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so that the sanitizer sees any read past the end.
    std::vector<std::uint8_t> bytes(data, data + size);
    const std::uint8_t* begin = bytes.empty() ? nullptr : bytes.data();
    const PayloadRecordView view = ReadPayloadRecord(begin, bytes.size());
    if (view.kind != PayloadRecordKind::Record) {
        return 0;
    }
    const std::uint8_t* end = begin + bytes.size();
    if (view.name != begin + kPayloadHeaderSize || view.nameLength == 0 || view.nameLength > kPayloadNameMaxLength ||
        view.data != view.name + view.nameLength || static_cast<std::size_t>(end - view.data) < view.dataSize ||
        !IsAcceptedPayloadName(view.name, view.nameLength)) {
        std::abort();
    }
    // Writing the same name and data back gives the record's bytes up to the end of its data.
    std::vector<std::uint8_t> written;
    const std::string name(reinterpret_cast<const char*>(view.name), view.nameLength);
    std::uint64_t timeStamp = 0;
    for (int i = 7; i >= 0; --i) {
        timeStamp = (timeStamp << 8) | begin[kPayloadTimeStampOffset + i];
    }
    if (!WritePayloadRecord(name, timeStamp, view.data, view.dataSize, written)) {
        std::abort();
    }
    for (std::size_t i = 0; i < written.size(); ++i) {
        // The version and the 16-bit field are not read; the writer always puts 1 and 0 there.
        const bool ignored = i >= kPayloadVersionOffset && i < kPayloadTimeStampOffset;
        if (!ignored && written[i] != begin[i]) {
            std::abort();
        }
    }
    return 0;
}
