// Post-link fix-up of a PE32 or PE32+ image: the code-page field of every resource data entry.
#include "tools/resfix/FixResourceCodePages.h"

#include "pe/PeChecksum.h"
#include "pe/PeImage.h"

bool FixResourceCodePages(std::vector<std::uint8_t>& image, std::size_t& changed, std::string& error) {
    changed = 0;
    PeImage pe;
    if (!ParsePeImage(image.data(), image.size(), pe, error)) {
        return false;
    }
    if (pe.resources.empty()) {
        error = "the image has no resources";
        return false;
    }
    // The directory count is checked before indexing, since an image may list fewer directories
    // than the security slot; a non-zero address or size counts as signed.
    if (pe.directories.size() > kPeDirectorySecurity &&
        (pe.directories[kPeDirectorySecurity].address != 0 || pe.directories[kPeDirectorySecurity].size != 0)) {
        error = "the image is signed; fix the code pages before signing";
        return false;
    }
    // Every entry is checked before any is written, so a refusal for a foreign code page leaves
    // the image exactly as it was.
    for (const PeResource& resource : pe.resources) {
        if (resource.codePage != 0 && resource.codePage != kResourceCodePage) {
            error = "a resource data entry at file offset " + std::to_string(resource.dataEntryOffset) +
                    " holds code page " + std::to_string(resource.codePage);
            return false;
        }
    }
    for (const PeResource& resource : pe.resources) {
        if (resource.codePage == 0) {
            WriteLe32(image.data() + resource.dataEntryOffset + kPeResourceDataCodePage, kResourceCodePage);
            ++changed;
        }
    }
    // The checksum is recomputed only after all writes, and only when it was set, so an image
    // carrying 0 keeps 0; the field's offset is passed along with the bytes.
    if (changed != 0 && pe.checkSum != 0) {
        WriteLe32(image.data() + pe.checkSumOffset, ComputePeChecksum(image.data(), image.size(), pe.checkSumOffset));
    }
    return true;
}
