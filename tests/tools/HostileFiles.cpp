// Small crafted PE files that try to make a tool loop, read out of bounds or write gigabytes.
#include "tests/tools/HostileFiles.h"

namespace {

constexpr std::size_t kPe = kFixturePeOffset;
constexpr std::size_t kOptional = kPe + 24;
constexpr std::size_t kSectionTable = kOptional + 224;
constexpr std::uint32_t kSectionRva = 0x1000;
constexpr std::uint32_t kSectionOffset = 0x200;

// One resource directory at `at` of `section` with one entry: `id`, leading to a subdirectory or a data entry.
void PutDirectory(Bytes& section, std::size_t at, std::uint32_t id, std::uint32_t target, bool subdirectory) {
    PutLe16(section, at + 14, 1);
    PutLe32(section, at + 16, id);
    PutLe32(section, at + 20, (subdirectory ? 0x80000000u : 0u) | target);
}

// A well-formed tree: RCDATA, id 1001, language 0x409, four bytes of data at `dataRva` (size `dataSize`).
Bytes ResourceTree(std::uint32_t dataRva = kSectionRva + 96, std::uint32_t dataSize = 4) {
    Bytes section(0x200, 0);
    PutDirectory(section, 0, 10, 24, true);
    PutDirectory(section, 24, 1001, 48, true);
    PutDirectory(section, 48, 0x409, 72, false);
    PutLe32(section, 72, dataRva);
    PutLe32(section, 76, dataSize);
    PutText(section, 96, "data");
    return section;
}

// An unsigned PE32 file (the fixture's headers) with one section ".rsrc" at RVA 0x1000 and file offset 0x200 holding
// `section`, which the resource directory entry names.
Bytes WithResourceSection(const Bytes& section) {
    Bytes image = MakeUnsignedPe32();
    const std::uint32_t size = static_cast<std::uint32_t>((section.size() + 0x1FF) & ~std::size_t(0x1FF));
    PutLe16(image, kPe + 6, 1);
    PutLe32(image, kOptional + 56, kSectionRva + ((size + 0xFFF) & ~0xFFFu)); // SizeOfImage
    PutLe32(image, kOptional + 96 + 2 * 8, kSectionRva);
    PutLe32(image, kOptional + 96 + 2 * 8 + 4, static_cast<std::uint32_t>(section.size()));
    PutText(image, kSectionTable, ".rsrc");
    PutLe32(image, kSectionTable + 8, size);
    PutLe32(image, kSectionTable + 12, kSectionRva);
    PutLe32(image, kSectionTable + 16, size);
    PutLe32(image, kSectionTable + 20, kSectionOffset);
    PutLe32(image, kSectionTable + 36, 0x40000040u); // initialised data, readable
    image.resize(kSectionOffset);
    image.insert(image.end(), section.begin(), section.end());
    image.resize(kSectionOffset + size);
    return image;
}

// The fixture's signed file (one certificate entry at 0x200 of 312 bytes, a 300-byte signature) after `change`.
template <typename Change> Bytes Signed(Change change) {
    Bytes image = MakeSignedPe32(300);
    change(image);
    return image;
}

constexpr std::size_t kCertificateField = kOptional + 96 + 4 * 8; // the security directory entry of a PE32 file

} // namespace

std::vector<HostileFile> HostileFiles() {
    std::vector<HostileFile> files;
    // Resource directories.
    Bytes cycle = ResourceTree();
    PutDirectory(cycle, 24, 1001, 0, true); // the name level leads back to the root
    files.push_back({"resource-cycle-to-the-root", WithResourceSection(cycle)});
    Bytes self(0x200, 0);
    PutDirectory(self, 0, 10, 0, true); // the root is its own subdirectory
    files.push_back({"resource-root-is-its-own-subdirectory", WithResourceSection(self)});
    Bytes counts(0x200, 0);
    PutLe16(counts, 12, 0xFFFF);
    PutLe16(counts, 14, 0xFFFF);
    files.push_back({"resource-0xffff-entries", WithResourceSection(counts)});
    files.push_back({"resource-data-outside-every-section", WithResourceSection(ResourceTree(0x7FFF0000u, 0x1000))});
    files.push_back(
        {"resource-data-size-0xfffffff0", WithResourceSection(ResourceTree(kSectionRva + 96, 0xFFFFFFF0u))});
    files.push_back({"resource-subdirectory-past-the-section", [] {
                         Bytes tree = ResourceTree();
                         PutDirectory(tree, 24, 1001, 0x7FFFFFF0u, true);
                         return WithResourceSection(tree);
                     }()});

    // Headers.
    Bytes sections = MakeUnsignedPe32();
    PutLe16(sections, kPe + 6, 0xFFFF);
    files.push_back({"sections-0xffff", sections});
    Bytes optionalZero = WithResourceSection(ResourceTree());
    PutLe16(optionalZero, kPe + 20, 0);
    files.push_back({"optional-header-size-0", optionalZero});
    Bytes optionalHuge = WithResourceSection(ResourceTree());
    PutLe16(optionalHuge, kPe + 20, 0xFFFF);
    files.push_back({"optional-header-size-0xffff", optionalHuge});
    Bytes fileAlignment = WithResourceSection(ResourceTree());
    PutLe32(fileAlignment, kOptional + 36, 0x7FFF0000u);
    files.push_back({"file-alignment-0x7fff0000", fileAlignment});
    Bytes sectionAlignment = WithResourceSection(ResourceTree());
    PutLe32(sectionAlignment, kOptional + 32, 0x80000000u);
    files.push_back({"section-alignment-0x80000000", sectionAlignment});

    // Certificate tables.
    files.push_back({"certificate-entry-length-0", Signed([](Bytes& b) { PutLe32(b, kFixtureCertificateOffset, 0); })});
    files.push_back({"certificate-entry-length-4", Signed([](Bytes& b) { PutLe32(b, kFixtureCertificateOffset, 4); })});
    files.push_back(
        {"certificate-entry-length-odd", Signed([](Bytes& b) { PutLe32(b, kFixtureCertificateOffset, 313); })});
    files.push_back({"certificate-two-entries", Signed([](Bytes& b) {
                         // A second entry of 16 bytes after the first (312 bytes, padded to 8).
                         const std::size_t second = kFixtureCertificateOffset + 312;
                         b.resize(second + 16, 0);
                         PutLe32(b, second, 16);
                         PutLe16(b, second + 4, 0x200);
                         PutLe16(b, second + 6, 2);
                         PutLe32(b, kCertificateField + 4, 312 + 16);
                     })});
    files.push_back({"certificate-table-in-the-headers", Signed([](Bytes& b) {
                         PutLe32(b, kCertificateField, 0x40);
                         PutLe32(b, kCertificateField + 4, 0x100);
                     })});
    files.push_back({"certificate-table-past-the-end", Signed([](Bytes& b) {
                         PutLe32(b, kCertificateField, static_cast<std::uint32_t>(b.size() + 0x1000));
                     })});
    files.push_back({"certificate-table-size-not-a-multiple-of-8", Signed([](Bytes& b) {
                         PutLe32(b, kCertificateField + 4, 313);
                         b.resize(kFixtureCertificateOffset + 313, 0);
                     })});
    files.push_back({"certificate-table-inside-a-section", [] {
                         // The table starts at 0x300, inside the resource section's file data (0x200 to 0x400).
                         Bytes image = WithResourceSection(ResourceTree());
                         Bytes table = MakeSignedPe32(300);
                         table.erase(table.begin(), table.begin() + kFixtureCertificateOffset);
                         image.resize(0x300);
                         image.insert(image.end(), table.begin(), table.end());
                         PutLe32(image, kCertificateField, 0x300);
                         PutLe32(image, kCertificateField + 4, static_cast<std::uint32_t>(table.size()));
                         return image;
                     }()});
    return files;
}
