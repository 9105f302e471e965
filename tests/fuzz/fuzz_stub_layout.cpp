// sources: pe/PeImage.cpp pe/PeChecksum.cpp pe/StampPlan.cpp tools/inspect/CheckStubLayout.cpp tools/inspect/DescribeStub.cpp tools/inspect/ResourceDecoders.cpp tools/inspect/QuoteText.cpp tools/inspect/StubLayout.cpp payload/PayloadRecord.cpp payload/PayloadName.cpp pe/InstallTagLocator.cpp pe/ImageIdentity.cpp tools/cli/ToolCommand.cpp tools/cli/JsonWriter.cpp tools/inspect/DescribeStubJson.cpp tools/cli/InstallTagJson.cpp handoff/ExtraArguments.cpp handoff/CheckTagText.cpp handoff/TagTextCheck.cpp
// Fuzzes the PE32 reader and the inspection tool over it (the listing and the JSON page): any bytes are read without
// overread, every resource the reader hands out lies inside them, and the page is ASCII.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/inspect/CheckStubLayout.h"
#include "tools/inspect/DescribeStub.h"
#include "pe/PeImage.h"
#include "tools/inspect/DescribeStubJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so that the sanitizer sees any read past the end.
    std::vector<std::uint8_t> bytes(data, data + size);
    PeImage image;
    std::string error;
    if (ParsePeImage(bytes.data(), bytes.size(), image, error)) {
        for (const PeResource& resource : image.resources) {
            if (!InBounds(bytes.size(), resource.dataOffset, resource.size) ||
                !InBounds(bytes.size(), resource.dataEntryOffset, kPeResourceDataEntrySize)) {
                std::abort();
            }
        }
    } else if (error.empty()) {
        std::abort();
    }
    (void)CheckStubLayout(bytes.data(), bytes.size(), {});
    std::string listing;
    DescribeOptions options;
    options.offsets = true;
    (void)DescribeStub(bytes.data(), bytes.size(), options, listing, error);
    std::string page;
    bool layoutPassed = false;
    if (DescribeStubJson("fuzz.exe", bytes.data(), bytes.size(), {}, page, layoutPassed, error)) {
        for (const char c : page) {
            if (c != '\n' && (c < 0x20 || c > 0x7E)) {
                std::abort();
            }
        }
    }
    return 0;
}
