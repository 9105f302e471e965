// sources: handoff/InstallTag.cpp handoff/ImageIdentity.cpp handoff/ExtraArguments.cpp handoff/CheckTagText.cpp handoff/TagTextCheck.cpp tools/stamp/StampInstallTag.cpp pe/StampPlan.cpp pe/PeChecksum.cpp tools/cli/ToolFiles.cpp tools/cli/ToolCommand.cpp
// Fuzzes the install tag locator (no read outside the input; a location lies inside it and starts with the magic) and
// the stamper against it: a stamped file reads back the text it was given, and stamping it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "handoff/ImageIdentity.h"
#include "handoff/InstallTag.h"
#include "pe/InstallTagLayout.h"
#include "tools/stamp/StampInstallTag.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_install_tag: %s\n", what);
        std::abort();
    }
}

void CheckLocation(const std::vector<std::uint8_t>& bytes, const InstallTagLocation& location) {
    const std::size_t size = bytes.size();
    Check(location.tagOffset <= size && size - location.tagOffset >= kInstallTagTextOffset, "tag inside the file");
    Check(std::memcmp(bytes.data() + location.tagOffset, kInstallTagMagic, sizeof kInstallTagMagic) == 0, "magic");
    Check(location.textOffset == location.tagOffset + kInstallTagTextOffset ||
              location.textOffset == location.tagOffset + kInstallTagAlternateTextOffset,
          "text behind a length field");
    Check(location.textOffset <= size && location.textLength <= size - location.textOffset, "text inside the file");
    Check(location.textLength <= kInstallTagMaxTextLength, "text length");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so that the sanitizer sees any read past the end.
    const std::vector<std::uint8_t> input(data, data + size);
    const std::optional<InstallTagLocation> location = LocateInstallTag(input.data(), input.size());
    if (location) {
        CheckLocation(input, *location);
    }
    // The headers that tie a file to the running image are read by the same bounded rules.
    (void)ReadImageIdentity(input.data(), input.size());

    // The text depends on the input's size only, so that the stamper's outcome depends on the file's bytes.
    const std::string text(size % 23, static_cast<char>('a' + size % 26));
    std::vector<std::uint8_t> image = input;
    if (StampInstallTag(image, text) != StampStatus::kStamped) {
        Check(image == input, "a refused file is unchanged");
        return 0;
    }
    const std::optional<InstallTagLocation> stamped = LocateInstallTag(image.data(), image.size());
    Check(stamped.has_value(), "a stamped file has a tag");
    CheckLocation(image, *stamped);
    Check(std::string(image.begin() + static_cast<std::ptrdiff_t>(stamped->textOffset),
                      image.begin() + static_cast<std::ptrdiff_t>(stamped->textOffset + stamped->textLength)) == text,
          "the stamped text reads back");
    std::vector<std::uint8_t> again = image;
    Check(StampInstallTag(again, text) == StampStatus::kStamped && again == image, "stamping twice is stamping once");
    return 0;
}
