// Packing into a template: the rebuilt resource section over handmade images, with and without relocations after
// it, and the templates refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "payload/PayloadRecord.h"
#include "tests/pe/PeFixture.h"
#include "tools/pack/PackTemplate.h"
#include "pe/PeChecksum.h"
#include "pe/PeImage.h"
#include "payload/SuiteNames.h"

namespace fs = std::filesystem;

namespace {

using Image = std::vector<std::uint8_t>;

// Reads the whole file in binary mode into a string, which the re-pack check compares byte for
// byte.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the bytes to a new or truncated file. The temporary stream closes at the end of the
// statement, so the file is complete before the packer reads it.
void WriteAll(const fs::path& path, const Image& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A template: an icon, a named resource, string tables in two languages, a manifest, and an old record.
std::vector<FixtureResource> TemplateResources() {
    // Every entry has code page 0, yet the packed image must show 1252 for each. Types 3, 6, 10
    // and 24 are given by id, plus one named type; record 1001 is the one packing must replace.
    return {{Id(3), Id(1), Id(0), BytesOf("icon image"), 0},
            {Id(6), Id(459), Id(0x0009), BytesOf("english strings"), 0},
            {Id(6), Id(459), Id(0x0809), BytesOf("british strings!"), 0},
            {Id(10), Id(1001), Id(0), BytesOf("zRES an old record"), 0},
            {Id(24), Id(1), Id(0), BytesOf("<assembly/>"), 0},
            {Name(u"ZDATA"), Id(7), Id(0), BytesOf("named type"), 0}};
}

// Appends a .reloc section after the fixture's .rsrc and points the base relocation directory at it.
void AddRelocations(Image& image) {
    PeImage pe;
    std::string error;
    ASSERT_TRUE(ParsePeImage(image.data(), image.size(), pe, error)) << error;
    const PeSection& rsrc = pe.sections[0];
    // Puts .reloc on the next 0x1000 boundary after .rsrc's virtual end. For example, .rsrc at
    // 0x1000 with 0x1C5 bytes gives (0x11C5 + 0xFFF) & ~0xFFF = 0x2000.
    const std::uint32_t rva = (rsrc.virtualAddress + rsrc.virtualSize + 0xFFF) & ~0xFFFu;
    // The raw data of the new section starts at the current end of the file, which BuildPeImage
    // already padded to a multiple of 0x200.
    const std::uint32_t offset = static_cast<std::uint32_t>(image.size());
    image.resize(image.size() + 0x200, 0);
    // Twelve marker bytes, 0xA0 to 0xAB, fill the declared virtual size, so the test can later see
    // that the section moved whole.
    for (std::uint32_t i = 0; i < 12; ++i) {
        image[offset + i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    // This is the second section header slot, right after .rsrc's, in header space the fixture
    // left zeroed.
    const std::size_t header = kFixtureSectionTable + kPeSectionHeaderSize;
    std::copy_n(".reloc", 6, image.begin() + static_cast<std::ptrdiff_t>(header));
    WriteLe32(&image[header + kPeSectionVirtualSize], 12);
    WriteLe32(&image[header + kPeSectionVirtualAddress], rva);
    WriteLe32(&image[header + kPeSectionRawSize], 0x200);
    WriteLe32(&image[header + kPeSectionRawOffset], offset);
    WriteLe32(&image[header + kPeSectionCharacteristics], 0x42000040);
    // Writes only the low byte of the section count, turning the fixture's 1 into 2.
    image[kFixturePeOffset + 4 + kPeFileHeaderSectionCount] = 2;
    // Data directory 5 holds base relocations. Each directory takes 8 bytes: the address at +0 and
    // the size at +4.
    WriteLe32(&image[kFixtureOptionalHeader + kPeOptionalDirectories + 5 * 8], rva);
    WriteLe32(&image[kFixtureOptionalHeader + kPeOptionalDirectories + 5 * 8 + 4], 12);
}

// Each test gets its own folder from mkdtemp, holding three input files. TearDown removes the
// folder together with whatever was packed into it.
class PackTemplateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zelvor-template-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        std::ofstream(folder / "setup.exe") << "MZ setup";
        std::ofstream(folder / "updater.exe") << "MZ updater";
        std::ofstream(folder / "big.bin") << std::string(70000, 'b');
        // Pairs a path inside the payload with a file on disk. The files hold 8, 10 and 70000
        // bytes, the sizes the record checks below expect.
        entries = {{ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe", (folder / "setup.exe").string()},
                   {".\\ZelvorUpdater.exe", (folder / "updater.exe").string()},
                   {"data\\big.bin", (folder / "big.bin").string()}};
    }
    void TearDown() override { fs::remove_all(folder); }

    // Writes the template beside the inputs and packs into out.exe in the same folder, with the
    // same options on every call.
    bool Pack(const Image& templateImage, FileFault& fault) {
        WriteAll(folder / "template.exe", templateImage);
        PackSummary summary;
        PackOptions options;
        options.fixedTime = true;
        return PackIntoTemplate(entries, (folder / "template.exe").string(), (folder / "out.exe").string(), options,
                                fault, summary);
    }

    fs::path folder;
    std::vector<PayloadEntry> entries;
};

TEST_F(PackTemplateTest, KeepsEveryOtherResourceAndAddsTheRecords) {
    // Runs each check twice: once with .rsrc as the last section, and once with .reloc after it.
    for (const bool relocations : {false, true}) {
        SCOPED_TRACE(relocations ? "relocations after the resources" : "resources last");
        // The template carries a non-zero checksum, 0x1234, so the checksum comparison below shows
        // that packing recomputed it.
        Image templateImage = BuildPeImage(TemplateResources(), 0x1234);
        if (relocations) {
            AddRelocations(templateImage);
        }
        FileFault fault;
        ASSERT_TRUE(Pack(templateImage, fault)) << fault.what << ": " << fault.reason;
        const std::string packed = ReadAll(folder / "out.exe");
        const auto* data = reinterpret_cast<const std::uint8_t*>(packed.data());
        PeImage pe;
        std::string error;
        ASSERT_TRUE(ParsePeImage(data, packed.size(), pe, error)) << error;

        // The kept resources, byte for byte and in order; then the records in place of the old one.
        std::vector<std::string> found;
        // Records (type id 10) are decoded and described by id, stored name and data size. Every
        // other resource is described by its type and raw bytes.
        for (const PeResource& resource : pe.resources) {
            EXPECT_EQ(resource.codePage, 1252u);
            const std::string bytes(packed.data() + resource.dataOffset, resource.size);
            if (!resource.type.named && resource.type.id == 10) {
                const PayloadRecordView record = ReadPayloadRecord(data + resource.dataOffset, resource.size);
                ASSERT_EQ(record.kind, PayloadRecordKind::Record);
                EXPECT_EQ(resource.language.id, 0);
                found.push_back("record " + std::to_string(resource.name.id) + " " +
                                std::string(reinterpret_cast<const char*>(record.name), record.nameLength) + " " +
                                std::to_string(record.dataSize));
            } else {
                found.push_back((resource.type.named ? "named" : std::to_string(resource.type.id)) + " " + bytes);
            }
        }
        // The named type comes first, then ids in rising order. Old record 1001 is replaced by
        // records 1001 to 1003, sized 8, 10 and 70000.
        EXPECT_EQ(found, (std::vector<std::string>{"named named type", "3 icon image", "6 english strings",
                                                   "6 british strings!",
                                                   "record 1001 " ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe 8",
                                                   "record 1002 .\\ZelvorUpdater.exe 10",
                                                   "record 1003 data\\big.bin 70000", "24 <assembly/>"}));

        // Sizes, directories and the checksum agree with the new layout.
        const PeSection& rsrc = pe.sections[0];
        // BuildPeImage placed .rsrc at file offset 0x200. The packed image must put it at a
        // multiple of 0x1000.
        EXPECT_EQ(rsrc.rawOffset % 0x1000, 0u) << "the template's resources, at 0x200, moved to a page of the file";
        EXPECT_EQ(pe.directories[kPeDirectoryResource].address, rsrc.virtualAddress);
        EXPECT_EQ(pe.directories[kPeDirectoryResource].size, rsrc.virtualSize);
        EXPECT_EQ(rsrc.rawSize % pe.fileAlignment, 0u);
        EXPECT_GE(rsrc.rawSize, rsrc.virtualSize);
        const PeSection& last = pe.sections.back();
        // The last section must end exactly at the end of the file, with nothing after it.
        EXPECT_EQ(static_cast<std::size_t>(last.rawOffset) + last.rawSize, packed.size());
        const std::uint32_t sizeOfImage = ReadLe32(data + kFixtureOptionalHeader + 56);
        // SizeOfImage sits at offset 56 of the PE32 optional header. It must equal the last
        // section's address plus the larger of its virtual and raw sizes, rounded up to 0x1000.
        EXPECT_EQ(sizeOfImage, (last.virtualAddress + std::max(last.virtualSize, last.rawSize) + 0xFFF) & ~0xFFFu);
        EXPECT_EQ(pe.checkSum, ComputePeChecksum(data, packed.size(), pe.checkSumOffset));
        if (relocations) {
            ASSERT_EQ(pe.sections.size(), 2u);
            EXPECT_EQ(last.name, ".reloc");
            EXPECT_GE(last.virtualAddress, rsrc.virtualAddress + rsrc.virtualSize);
            EXPECT_EQ(last.virtualAddress % 0x1000, 0u);
            EXPECT_EQ(pe.directories[5].address, last.virtualAddress);
            EXPECT_EQ(pe.directories[5].size, 12u);
            // Finding 0xA0 and 0xAB at both ends of .reloc shows its 12 bytes were carried over
            // unchanged.
            EXPECT_EQ(static_cast<std::uint8_t>(packed[last.rawOffset]), 0xA0) << "the relocations moved whole";
            EXPECT_EQ(static_cast<std::uint8_t>(packed[last.rawOffset + 11]), 0xAB);
        }

        // Packing the packed stub again gives the same bytes: the records replace the records.
        FileFault again;
        // Packing the output again must give identical bytes, which holds only if the old records
        // are dropped rather than kept beside the new ones.
        const Image packedImage(packed.begin(), packed.end());
        ASSERT_TRUE(Pack(packedImage, again)) << again.reason;
        EXPECT_EQ(ReadAll(folder / "out.exe"), packed);
    }
}

// Each case spoils a fresh template. Pack must then fail with a reason containing the expected
// text, and write no out.exe.
TEST_F(PackTemplateTest, RefusesTemplatesItCannotRebuildAndWritesNothing) {
    const struct {
        const char* label;
        std::function<void(Image&)> spoil;
        const char* reason;
    } cases[] = {
        {"signed", [](Image& b) { WriteLe32(&b[kFixtureSecurityDirectoryField], 0x400); }, "signed"},
        {"data after the last section", [](Image& b) { b.push_back(0); }, "data follows its last section"},
        {"a section other than the relocations after the resources",
         [](Image& b) {
             AddRelocations(b);
             // Clearing the base relocation directory's address leaves .reloc as an ordinary
             // section after the resources.
             WriteLe32(&b[kFixtureOptionalHeader + kPeOptionalDirectories + 5 * 8], 0);
         },
         "sections other than the relocations"},
        {"no PE at all", [](Image& b) { b.assign(300, 'g'); }, "no DOS header"},
        {"no resources", [](Image& b) { WriteLe32(&b[kFixtureResourceDirectoryField + 4], 0); }, "no resources"},
        {"a FileAlignment of 0x7FFF0000",
         [](Image& b) { WriteLe32(&b[kFixtureOptionalHeader + kPeOptionalFileAlignment], 0x7FFF0000u); },
         "is not a power of two from 512 to 65536"},
        {"a FileAlignment of 256",
         [](Image& b) { WriteLe32(&b[kFixtureOptionalHeader + kPeOptionalFileAlignment], 256); },
         "is not a power of two from 512 to 65536"},
        {"a FileAlignment of 0x300, no power of two",
         [](Image& b) { WriteLe32(&b[kFixtureOptionalHeader + kPeOptionalFileAlignment], 0x300); },
         "is not a power of two from 512 to 65536"},
        {"a FileAlignment of 128 KiB",
         [](Image& b) {
             // SectionAlignment is raised to 0x40000 first, so that a FileAlignment of 0x20000
             // fails only on the 65536 limit, not on exceeding SectionAlignment.
             WriteLe32(&b[kFixtureOptionalHeader + kPeOptionalSectionAlignment], 0x40000);
             WriteLe32(&b[kFixtureOptionalHeader + kPeOptionalFileAlignment], 0x20000);
         },
         "is not a power of two from 512 to 65536"},
        {"a FileAlignment above the SectionAlignment",
         [](Image& b) { WriteLe32(&b[kFixtureOptionalHeader + kPeOptionalFileAlignment], 0x2000); },
         "larger than its SectionAlignment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Image templateImage = BuildPeImage(TemplateResources());
        c.spoil(templateImage);
        FileFault fault;
        EXPECT_FALSE(Pack(templateImage, fault));
        EXPECT_NE(fault.reason.find(c.reason), std::string::npos) << fault.reason;
        EXPECT_FALSE(fs::exists(folder / "out.exe"));
        std::size_t files = 0;
        // Counts every entry in the folder, so a temporary file left behind by a failed pack
        // raises the count.
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
            ++files;
        }
        // Exactly four files should remain: setup.exe, updater.exe, big.bin and template.exe.
        EXPECT_EQ(files, 4u) << "no temporary file left beside the output";
    }
}

} // namespace
