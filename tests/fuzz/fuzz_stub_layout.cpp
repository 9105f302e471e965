// sources: pe/PeImage.cpp pe/PeChecksum.cpp pe/StampPlan.cpp tools/inspect/CheckStubLayout.cpp tools/inspect/DescribeStub.cpp tools/inspect/ResourceDecoders.cpp tools/inspect/QuoteText.cpp tools/inspect/StubLayout.cpp payload/PayloadRecord.cpp payload/PayloadName.cpp pe/InstallTagLocator.cpp pe/ImageIdentity.cpp tools/cli/ToolCommand.cpp
// Fuzzes the PE32 reader and the inspection tool over it: any bytes are read without overread, and every resource
// the reader hands out lies inside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/inspect/CheckStubLayout.h"
#include "tools/inspect/DescribeStub.h"
#include "pe/PeImage.h"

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
    return 0;
}
