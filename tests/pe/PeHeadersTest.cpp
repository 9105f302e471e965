// The header view every PE reader finds its headers with: each check at its edge, offsets that would wrap, both
// optional-header forms; and the readers built on it, each keeping its own bounds at those edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "pe/ImageIdentity.h"
#include "pe/InstallTagLayout.h"
#include "pe/InstallTagLocator.h"
#include "pe/PeHeaders.h"
#include "pe/StampPlan.h"
#include "tests/pe/PeFixture.h"

namespace {

constexpr std::size_t kP = kFixturePeOffset;
constexpr std::size_t kSectionTableEnd = kFixtureSectionTable + kPeSectionHeaderSize; // one section

Bytes Pe32() { return BuildPeImage({{Id(10), Id(1), Id(0), BytesOf("data"), 1252}}); }
Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

struct StatusCase {
    const char* name;
    std::function<Bytes()> bytes;
    std::size_t extent;
    PeHeadersStatus status;
};

class PeHeadersStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(PeHeadersStatusTest, FindsOrRefuses) {
    const Bytes bytes = GetParam().bytes();
    PeHeaders headers;
    EXPECT_EQ(FindPeHeaders(bytes.data(), bytes.size(), GetParam().extent, headers), GetParam().status);
    if (GetParam().status != PeHeadersStatus::kNoDosHeader) {
        EXPECT_EQ(headers.peOffset, ReadLe32(bytes.data() + kPeNewHeaderField)); // for the readers' messages
    }
}

Bytes WithPeOffset(std::uint32_t offset) {
    Bytes bytes = Pe32();
    PutLe32(bytes, kPeNewHeaderField, offset);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    PeHeaders, PeHeadersStatusTest,
    testing::Values(
        StatusCase{"Whole", Pe32, 0, PeHeadersStatus::kFound},
        StatusCase{"DosHeaderOnly", [] { return Cut(Pe32(), kPeDosHeaderSize); }, 0, PeHeadersStatus::kOutsideTheData},
        StatusCase{"OneByteShortOfTheDosHeader", [] { return Cut(Pe32(), kPeDosHeaderSize - 1); }, 0,
                   PeHeadersStatus::kNoDosHeader},
        StatusCase{"Empty", [] { return Bytes{}; }, 0, PeHeadersStatus::kNoDosHeader},
        StatusCase{"NoMz",
                   [] {
                       Bytes b = Pe32();
                       b[0] = 'Z';
                       b[1] = 'M';
                       return b;
                   },
                   0, PeHeadersStatus::kNoDosHeader},
        // The signature and the file header are always asked for, whatever the extent.
        StatusCase{"FileHeaderEndsTheData", [] { return Cut(Pe32(), kP + 24); }, 0, PeHeadersStatus::kFound},
        StatusCase{"FileHeaderOneByteShort", [] { return Cut(Pe32(), kP + 23); }, 0, PeHeadersStatus::kOutsideTheData},
        StatusCase{"ExtentEndsTheData", [] { return Cut(Pe32(), kP + 92); }, 92, PeHeadersStatus::kFound},
        StatusCase{"ExtentOneByteShort", [] { return Cut(Pe32(), kP + 91); }, 92, PeHeadersStatus::kOutsideTheData},
        StatusCase{"ExtentNearSizeMax", Pe32, std::numeric_limits<std::size_t>::max() - 2,
                   PeHeadersStatus::kOutsideTheData},
        StatusCase{"PeOffsetAtTheEnd", [] { return WithPeOffset(static_cast<std::uint32_t>(Pe32().size())); }, 0,
                   PeHeadersStatus::kOutsideTheData},
        StatusCase{"PeOffsetPastTheEnd", [] { return WithPeOffset(0x7FFFFFF0u); }, 0, PeHeadersStatus::kOutsideTheData},
        StatusCase{"PeOffsetWrapsWithTheFileHeader", [] { return WithPeOffset(0xFFFFFFF0u); }, 0,
                   PeHeadersStatus::kOutsideTheData},
        StatusCase{"PeOffsetAtTheTop", [] { return WithPeOffset(0xFFFFFFFFu); }, 0, PeHeadersStatus::kOutsideTheData},
        StatusCase{"PeOffsetInsideTheDosHeader", [] { return WithPeOffset(8); }, 0, PeHeadersStatus::kNoPeSignature},
        StatusCase{"SignatureWithoutItsZeros",
                   [] {
                       Bytes b = Pe32();
                       b[kP + 3] = 'x';
                       return b;
                   },
                   0, PeHeadersStatus::kNoPeSignature}),
    [](const testing::TestParamInfo<StatusCase>& param) { return std::string(param.param.name); });

TEST(PeHeaders, ReadsTheFileHeaderAndPlacesBothOptionalHeaderForms) {
    for (const bool plus : {false, true}) {
        const Bytes bytes = plus ? AsPe32Plus(Pe32()) : Pe32();
        PeHeaders headers;
        ASSERT_EQ(FindPeHeaders(bytes.data(), bytes.size(), 0, headers), PeHeadersStatus::kFound);
        EXPECT_EQ(headers.peOffset, kP);
        EXPECT_EQ(headers.machine, plus ? kPeMachineAmd64 : kPeMachineI386);
        EXPECT_EQ(headers.sectionCount, 1u);
        EXPECT_EQ(headers.optionalSize, plus ? 240u : 224u);
        EXPECT_EQ(headers.optionalHeader, kFixtureOptionalHeader);
        EXPECT_EQ(headers.magic, plus ? kPe32PlusMagic : kPe32Magic);
        EXPECT_EQ(headers.IsPe32Plus(), plus);
        EXPECT_EQ(headers.directories, kFixtureOptionalHeader + (plus ? 112u : 96u));
        EXPECT_EQ(headers.Directory(kPeDirectoryResource),
                  plus ? kFixturePe32PlusResourceDirectoryField : kFixtureResourceDirectoryField);
        EXPECT_TRUE(headers.HasDirectoryCount());
        EXPECT_EQ(headers.DirectoryCount(bytes.data()), 16u);
        EXPECT_EQ(headers.sectionTable, kFixtureOptionalHeader + headers.optionalSize);
        EXPECT_TRUE(headers.sectionTableInData);
    }
}

TEST(PeHeaders, ReadsAnyOtherMagicAsPe32) {
    Bytes bytes = Pe32();
    PutLe16(bytes, kFixtureOptionalHeader, 0x107);
    PeHeaders headers;
    ASSERT_EQ(FindPeHeaders(bytes.data(), bytes.size(), 0, headers), PeHeadersStatus::kFound);
    EXPECT_EQ(headers.magic, 0x107u);
    EXPECT_EQ(headers.directories, kFixtureOptionalHeader + 96);
}

// What lies past the data is marked so, at each edge: the magic, the optional header, the section table, the count.
TEST(PeHeaders, MarksWhatLiesPastTheData) {
    struct Edge {
        const char* name;
        std::size_t size;
        std::uint16_t magic;
        bool optionalHeaderInData;
        bool sectionTableInData;
    };
    const Edge edges[] = {
        {"the magic's first byte only", kFixtureOptionalHeader + 1, 0, false, false},
        {"the magic", kFixtureOptionalHeader + 2, kPe32Magic, false, false},
        {"the optional header but one byte", kFixtureSectionTable - 1, kPe32Magic, false, false},
        {"the optional header", kFixtureSectionTable, kPe32Magic, true, false},
        {"the section table but one byte", kSectionTableEnd - 1, kPe32Magic, true, false},
        {"the section table", kSectionTableEnd, kPe32Magic, true, true},
    };
    for (const Edge& edge : edges) {
        const Bytes bytes = Cut(Pe32(), edge.size);
        PeHeaders headers;
        ASSERT_EQ(FindPeHeaders(bytes.data(), bytes.size(), 0, headers), PeHeadersStatus::kFound) << edge.name;
        EXPECT_EQ(headers.magic, edge.magic) << edge.name;
        EXPECT_EQ(headers.optionalHeaderInData, edge.optionalHeaderInData) << edge.name;
        EXPECT_EQ(headers.HasDirectoryCount(), edge.optionalHeaderInData) << edge.name;
        EXPECT_EQ(headers.sectionTableInData, edge.sectionTableInData) << edge.name;
    }

    // The directory count belongs to an optional header that reaches it: 96 bytes for PE32, 112 for PE32+.
    for (const bool plus : {false, true}) {
        for (const std::uint16_t optionalSize : {plus ? 111 : 95, plus ? 112 : 96}) {
            Bytes bytes = plus ? AsPe32Plus(Pe32()) : Pe32();
            PutLe16(bytes, kP + 4 + kPeFileHeaderOptionalSize, optionalSize);
            PeHeaders headers;
            ASSERT_EQ(FindPeHeaders(bytes.data(), bytes.size(), 0, headers), PeHeadersStatus::kFound);
            EXPECT_EQ(headers.HasDirectoryCount(), optionalSize == (plus ? 112 : 96)) << optionalSize;
        }
    }
}

TEST(PeHeaders, ReadsNothingFromANullPointer) {
    PeHeaders headers;
    EXPECT_EQ(FindPeHeaders(nullptr, 4096, 0, headers), PeHeadersStatus::kNoDosHeader);
}

// Each reader keeps its own bounds on top of the view: the image reader the optional header and section table, the
// identity 92 bytes from the signature, the tag's locator the security entry's offset field, stamping the security
// entry and the section table.
TEST(PeHeaders, EachReaderKeepsItsOwnEdge) {
    struct Reader {
        const char* name;
        std::function<bool(const Bytes&)> accepts;
        std::size_t firstAcceptedSize; // every cut below it is refused, this one is not
    };
    const std::vector<Reader> readers = {
        {"ReadImageIdentity", [](const Bytes& b) { return ReadImageIdentity(b.data(), b.size()).has_value(); },
         kP + kImageIdentityExtent},
        {"ParsePeImage",
         [](const Bytes& b) {
             PeImage image;
             std::string error;
             // The resource tree lies further on: a refusal for it shows that the headers passed.
             return ParsePeImage(b.data(), b.size(), image, error) || error.find("resource") != std::string::npos;
         },
         kSectionTableEnd},
        {"zelvor_stamp_find_table",
         [](const Bytes& b) {
             ZelvorCertificateTable table;
             return zelvor_stamp_find_table(b.data(), b.size(), b.size(), &table) != ZELVOR_STAMP_NOT_PE;
         },
         kSectionTableEnd},
    };
    const Bytes whole = Pe32();
    for (const Reader& reader : readers) {
        for (const std::size_t size : {kPeDosHeaderSize, kP + 23, kP + 24, kP + 26, kP + 91, kP + 92,
                                       kFixtureSectionTable, kSectionTableEnd - 1, kSectionTableEnd, whole.size()}) {
            EXPECT_EQ(reader.accepts(Cut(whole, size)), size >= reader.firstAcceptedSize)
                << reader.name << " cut to " << size;
        }
    }
}

// The locator reads the certificate table's offset field only: at P + 156 for PE32 and any other magic, P + 172 for
// PE32+, without asking for the optional header's size, the directory count or the section table.
TEST(PeHeaders, TheLocatorAsksForTheSecurityEntryOnly) {
    for (const std::uint16_t magic : {kPe32Magic, kPe32PlusMagic, std::uint16_t{0x107}}) {
        const std::size_t extent = magic == kPe32PlusMagic ? kPe32PlusHeaderExtent : kPe32HeaderExtent;
        for (const std::size_t headerBytes : {extent - 1, extent}) {
            // "MZ", e_lfanew, "PE\0\0", a zero file header and the magic; the certificate table inside the DOS
            // header, so that the file can end anywhere in the headers: an entry with an empty DER signature and an
            // empty tag ("Zact" and two zero lengths).
            constexpr std::size_t kTable = 8;
            Bytes bytes;
            PutText(bytes, 0, "MZ");
            PutLe32(bytes, kTable, 16);
            bytes.resize(kTable + kDerContentOffset);
            bytes[kTable + kDerTagField] = kDerSequence;
            bytes[kTable + kDerLengthFormField] = kDerTwoByteLength;
            PutText(bytes, kTable + InstallTagOffsetInEntry(0), "Zact");
            PutBe16(bytes, kTable + InstallTagOffsetInEntry(0) + kInstallTagAlternateLengthField, 0);
            PutLe32(bytes, kPeNewHeaderField, kP);
            PutText(bytes, kP, std::string("PE\0\0", 4));
            PutLe16(bytes, kP + kPeOptionalHeaderFromSignature, magic);
            PutLe32(bytes, kP + extent - 4, kTable);
            bytes.resize(kP + headerBytes); // the offset field's last byte cut, or not
            const std::optional<InstallTagLocation> found = LocateInstallTag(bytes.data(), bytes.size());
            EXPECT_EQ(found.has_value(), headerBytes == extent) << "magic " << magic << ", " << headerBytes;
        }
    }
}

} // namespace
