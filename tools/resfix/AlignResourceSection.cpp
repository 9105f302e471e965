// Post-link fix-up of a PE32 or PE32+ image: the resource section's bytes moved to a page boundary of the file.
#include "tools/resfix/AlignResourceSection.h"

#include <cstdint>

#include "pe/PeChecksum.h"
#include "pe/PeHeaders.h"
#include "pe/PeImage.h"

namespace {

bool HasDirectory(const PeImage& pe, std::size_t index) {
    return pe.directories.size() > index && (pe.directories[index].address != 0 || pe.directories[index].size != 0);
}

} // namespace

bool AlignResourceSection(std::vector<std::uint8_t>& image, std::size_t& padding, std::string& error) {
    padding = 0;
    PeImage pe;
    if (!ParsePeImage(image.data(), image.size(), pe, error)) {
        return false;
    }
    if (!HasDirectory(pe, kPeDirectoryResource)) {
        error = "the image has no resources";
        return false;
    }
    if (HasDirectory(pe, kPeDirectorySecurity)) {
        error = "the image is signed; align its resources before signing";
        return false;
    }
    if (HasDirectory(pe, kPeDirectoryDebug)) {
        error = "the image has a debug directory; strip it first";
        return false;
    }
    if (pe.fileAlignment == 0 || kResourcePageSize % pe.fileAlignment != 0) {
        error = "file alignment " + std::to_string(pe.fileAlignment) + " does not divide the page size";
        return false;
    }
    if (!CheckAlignments(pe, error)) {
        error = "the image cannot be aligned: " + error;
        return false;
    }
    const std::uint32_t resourceRva = pe.directories[kPeDirectoryResource].address;
    const PeSection* resources = nullptr;
    for (const PeSection& section : pe.sections) {
        if (resourceRva >= section.virtualAddress && resourceRva - section.virtualAddress < section.rawSize) {
            resources = &section;
        }
    }
    if (resources == nullptr) {
        error = "no section holds the resource directory";
        return false;
    }
    const std::uint32_t start = resources->rawOffset;
    if (start % kResourcePageSize == 0) {
        return true;
    }
    const std::uint32_t shift = kResourcePageSize - start % kResourcePageSize;
    if (image.size() > UINT32_MAX - shift) {
        error = "the image would grow past 4 GiB";
        return false;
    }
    // Sections stored before the resource section must end before it; those after it move with it.
    for (const PeSection& section : pe.sections) {
        if (section.rawSize != 0 && section.rawOffset < start && section.rawSize > start - section.rawOffset) {
            error = "section " + section.name + " overlaps the resource section in the file";
            return false;
        }
        if (section.rawOffset > UINT32_MAX - shift) {
            error = "section " + section.name + " would move past 4 GiB";
            return false;
        }
    }
    PeHeaders view;
    if (FindPeHeaders(image.data(), image.size(), kPeNtHeadersMinimum, view) != PeHeadersStatus::kFound ||
        !view.sectionTableInData) {
        error = "its PE headers cannot be read";
        return false;
    }
    const std::size_t fileHeader = view.peOffset + kPeSignatureLength;
    const std::size_t sectionTable = view.sectionTable;
    for (std::size_t i = 0; i < pe.sections.size(); ++i) {
        const PeSection& section = pe.sections[i];
        if (section.rawSize != 0 && section.rawOffset >= start) {
            WriteLe32(image.data() + sectionTable + i * kPeSectionHeaderSize + kPeSectionRawOffset,
                      section.rawOffset + shift);
        }
    }
    std::uint8_t* symbolTable = image.data() + fileHeader + kPeFileHeaderSymbolTable;
    // A table past the end of the file is not one; only a real one moves (and then cannot wrap).
    if (ReadLe32(symbolTable) >= start && ReadLe32(symbolTable) <= image.size()) {
        WriteLe32(symbolTable, ReadLe32(symbolTable) + shift);
    }
    image.insert(image.begin() + start, shift, 0);
    padding = shift;
    if (pe.checkSum != 0) {
        WriteLe32(image.data() + pe.checkSumOffset, ComputePeChecksum(image.data(), image.size(), pe.checkSumOffset));
    }
    return true;
}
