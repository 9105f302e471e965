// The resources of a stub that matches the expected layout, made in memory for the layout tests and the fuzz seeds.
#include "tests/res/StubFixture.h"

#include <cstdlib>

#include "payload/PayloadRecord.h"
#include "tools/iconmaker/InstallerIcon.h"
#include "tools/inspect/StubLayout.h"
#include "payload/SuiteNames.h"

// Writes each entry as a 16-bit little-endian count of UTF-16 units, then those units low byte
// first, with no terminator and no padding between entries: {u"Hi", u""} gives 02 00 48 00 69 00
// 00 00. The casts keep only the low 16 bits of each length.
std::vector<std::uint8_t> EncodeBlock(const std::vector<std::u16string>& entries) {
    std::vector<std::uint8_t> out;
    for (const std::u16string& entry : entries) {
        out.push_back(static_cast<std::uint8_t>(entry.size()));
        out.push_back(static_cast<std::uint8_t>(entry.size() >> 8));
        for (char16_t c : entry) {
            out.push_back(static_cast<std::uint8_t>(c));
            out.push_back(static_cast<std::uint8_t>(c >> 8));
        }
    }
    return out;
}

// Block numbers start at 1: block b holds string ids (b - 1) * kStringsPerBlock up to b *
// kStringsPerBlock - 1, one entry per position, so the encoded block always has kStringsPerBlock
// entries.
std::vector<std::uint8_t> StringBlockOfTable(std::uint16_t block, const StubLanguageTexts& texts) {
    std::vector<std::u16string> entries(kStringsPerBlock);
    for (std::size_t position = 0; position < kStringsPerBlock; ++position) {
        const char16_t* text = StubText(texts, (block - 1u) * kStringsPerBlock + position);
        // An id StubText does not know becomes an empty entry, a zero length with no units, so it
        // still takes its position in the block.
        entries[position] = text != nullptr ? text : u"";
    }
    return EncodeBlock(entries);
}

// Starts with three 16-bit fields (reserved 0, type 1, image count), then one 14-byte entry per
// image in kStubIconImages order. The count goes into a single byte, so the table must hold fewer
// than 256 images.
std::vector<std::uint8_t> GroupIconData() {
    std::vector<std::uint8_t> out = {0, 0, 1, 0, static_cast<std::uint8_t>(kStubIconImageCount), 0};
    for (const StubIconImage& image : kStubIconImages) {
        // Entry fields: width and height (both image.size, cut to a byte), colour count 0,
        // reserved 0, one plane, bit depth, a 32-bit byte size with only its low 16 bits filled,
        // and a 16-bit id with its high byte left 0.
        const std::uint8_t entry[14] = {static_cast<std::uint8_t>(image.size),
                                        static_cast<std::uint8_t>(image.size),
                                        0,
                                        0,
                                        1,
                                        0,
                                        static_cast<std::uint8_t>(image.bitsPerPixel),
                                        0,
                                        static_cast<std::uint8_t>(image.bytes),
                                        static_cast<std::uint8_t>(image.bytes >> 8),
                                        0,
                                        0,
                                        static_cast<std::uint8_t>(image.id),
                                        0};
        out.insert(out.end(), entry, entry + sizeof(entry));
    }
    return out;
}

// WritePayloadRecord is given 0 as its second argument. The fixture aborts rather than return an
// empty vector, so no test runs on a resource that holds no record.
std::vector<std::uint8_t> Record(const std::string& name, const std::string& data) {
    std::vector<std::uint8_t> out;
    if (!WritePayloadRecord(name, 0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), out)) {
        std::abort(); // the fixture's own names and data always make a record
    }
    return out;
}

// Everything a stub carries, in directory order, with three payload records.
std::vector<FixtureResource> MatchingResources() {
    // The push order is the tree's order, since BuildPeImage keeps types, names and languages in
    // order of first appearance: icons, string blocks, RCDATA, group icon, manifest, each group in
    // ascending id.
    std::vector<FixtureResource> resources;
    for (std::size_t i = 0; i < kStubIconImageCount; ++i) {
        // Entry i of kStubIconImages is paired with entry i of kInstallerIconImages, so both
        // tables must list the same images in the same order.
        resources.push_back(
            {Id(kResourceTypeIcon), Id(kStubIconImages[i].id), Id(0), MakeInstallerIconImage(kInstallerIconImages[i])});
    }
    // Blocks form the outer loop so that every language of one block sits under that block's name
    // entry. The languages follow kStubLanguages, whose ascending order a layout test checks.
    for (std::uint16_t block : kStubStringBlocks) {
        for (const StubLanguageTexts& texts : kStubLanguages) {
            resources.push_back(
                {Id(kResourceTypeString), Id(block), Id(texts.languageId), StringBlockOfTable(block, texts)});
        }
    }
    // The three records cover a file with data inside the version folder, an empty file beside the
    // stub, and a file one folder deeper, under the ascending names 1001 to 1003.
    resources.push_back({Id(kResourceTypeRcdata), Id(1001), Id(0), Record(ZELVOR_VERSION_FOLDER "\\a.dll", "abc")});
    resources.push_back({Id(kResourceTypeRcdata), Id(1002), Id(0), Record(".\\ZelvorUpdater.exe", "")});
    resources.push_back(
        {Id(kResourceTypeRcdata), Id(1003), Id(0), Record(ZELVOR_VERSION_FOLDER "\\HTML\\x.gif", "GIF")});
    resources.push_back({Id(kResourceTypeGroupIcon), Id(kStubIconGroupId), Id(0), GroupIconData()});
    resources.push_back({Id(kResourceTypeManifest), Id(kStubManifestId), Id(0),
                         std::vector<std::uint8_t>(kStubManifest, kStubManifest + kStubManifestSize)});
    return resources;
}
