// The check of a built stub's resource section against the layout the stub must have.
#include "tools/inspect/CheckStubLayout.h"

#include <algorithm>
#include <map>
#include <set>

#include "payload/PayloadRecord.h"
#include "tools/inspect/QuoteText.h"
#include "tools/inspect/ResourceDecoders.h"
#include "tools/inspect/StubLayout.h"
#include "pe/PeImage.h"
#include "stamping/Stamping.h"

namespace {

// Always four lowercase hex digits after 0x, taken from the low 16 bits, so 0x14c prints as
// 0x014c.
std::string Hex4(std::uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) {
        text += digits[(value >> shift) & 0xF];
    }
    return text;
}

// Named keys are quoted so a name cannot be read as a number.
std::string KeyText(const PeResourceKey& key) { return key.named ? QuoteText(key.name) : std::to_string(key.id); }

// "1001-1003, 1005": ascending ids as runs.
std::string Ranges(const std::vector<std::uint32_t>& ids) {
    std::string text;
    for (std::size_t i = 0; i < ids.size();) {
        std::size_t end = i;
        // Extends the run while each next id is one more; for 1001, 1002, 1003, 1005 the first run
        // ends at index 2, giving "1001-1003", then "1005" alone; ids must arrive sorted.
        while (end + 1 < ids.size() && ids[end + 1] == ids[end] + 1) {
            ++end;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(ids[i]);
        if (end != i) {
            text += "-" + std::to_string(ids[end]);
        }
        i = end + 1;
    }
    return text;
}

// Names one entry by type, name and language for every report, for example RT_ICON 1 language
// 0x0000.
std::string Where(const PeResource& resource) {
    return (resource.type.named ? QuoteText(resource.type.name) : ResourceTypeName(resource.type.id)) + " " +
           KeyText(resource.name) + " language " +
           (resource.language.named ? QuoteText(resource.language.name) : Hex4(resource.language.id));
}

// Collects every difference instead of stopping at the first; each check appends to differences_
// through Report, and an empty result means the layout matched.
class Checker {
  public:
    Checker(const std::uint8_t* data, std::size_t size, const StubCheckOptions& options)
        : data_(data), size_(size), options_(options) {}

    // Only an unreadable image ends the run early, with a single message; every check below reads
    // image_, which this call fills.
    std::vector<std::string> Run() {
        std::string error;
        if (!ParsePeImage(data_, size_, image_, error)) {
            return {"not a readable PE image: " + error};
        }
        CheckForm();
        CheckCertificateTable();
        CheckEntries();
        CheckTypes();
        CheckIcons();
        CheckStrings();
        CheckRcdata();
        CheckManifest();
        return differences_;
    }

  private:
    void Report(std::string text) { differences_.push_back(std::move(text)); }

    // A signed stub's certificate table lies behind the headers and every section's data, in pieces of 8 bytes,
    // as the stamper needs it.
    void CheckCertificateTable() {
        // A missing security directory, or one whose address and size are both 0, means an
        // unsigned stub, so there is nothing to check.
        if (image_.directories.size() <= kPeDirectorySecurity ||
            (image_.directories[kPeDirectorySecurity].address == 0 &&
             image_.directories[kPeDirectorySecurity].size == 0)) {
            return;
        }
        ZelvorCertificateTable table;
        // Passes at most ZELVOR_STAMP_HEAD_SIZE bytes as the head, or the whole file if it is
        // shorter, together with the full file size.
        const ZelvorStampStatus status =
            zelvor_stamp_find_table(data_, std::min<std::size_t>(size_, ZELVOR_STAMP_HEAD_SIZE), size_, &table);
        // Only these three placement statuses are reported; any other status returned passes
        // without a report.
        if (status == ZELVOR_STAMP_TABLE_IN_HEADERS || status == ZELVOR_STAMP_TABLE_IN_SECTION ||
            status == ZELVOR_STAMP_TABLE_NOT_ALIGNED) {
            Report(std::string("certificate table: ") + zelvor_status_text(status));
        }
    }

    // Points into the caller's buffer, so data_ must stay valid while the Checker runs.
    const std::uint8_t* Bytes(const PeResource& resource) const { return data_ + resource.dataOffset; }

    // Resources of one numeric type, in directory order.
    std::vector<const PeResource*> OfType(std::uint16_t type) const {
        // Entries with a named type never match here; they are already reported by CheckEntries.
        std::vector<const PeResource*> found;
        for (const PeResource& resource : image_.resources) {
            if (!resource.type.named && resource.type.id == type) {
                found.push_back(&resource);
            }
        }
        return found;
    }

    void CheckForm() {
        // The product is 32-bit x86 with a PE32 header, the twin is x86-64 with PE32+; any other
        // pairing is neither.
        const bool isProduct = image_.machine == kPeMachineI386 && image_.magic == kPe32Magic;
        const bool isTwin = image_.machine == kPeMachineAmd64 && image_.magic == kPe32PlusMagic;
        // options_.twin decides which form passes; a twin checked as the product gets its own
        // message naming it.
        if (options_.twin ? isTwin : isProduct) {
            return;
        }
        if (isTwin) {
            Report("an x86-64 twin (machine 0x8664, PE32+), a test vehicle that is never shipped: the stub is machine "
                   "0x14c, PE32");
        } else {
            Report("machine " + Hex4(image_.machine) + ", optional header magic " + Hex4(image_.magic) + ": expected " +
                   (options_.twin ? "the x86-64 twin, machine 0x8664 and PE32+" : "machine 0x14c and PE32"));
        }
    }

    void CheckEntries() {
        for (std::size_t i = 0; i < image_.resources.size(); ++i) {
            const PeResource& resource = image_.resources[i];
            // One report per entry, whichever of its three keys is named.
            if (resource.type.named || resource.name.named || resource.language.named) {
                Report(Where(resource) + ": named entry (every key must be a number)");
            }
            if (resource.codePage != kStubCodePage) {
                Report(Where(resource) + ": code page " + std::to_string(resource.codePage) + ", expected " +
                       std::to_string(kStubCodePage));
            }
            // Only neighbours are compared, so the order is checked in one pass and the report
            // falls on the entry after the break.
            if (i > 0 && !PeResourceLess(image_.resources[i - 1], resource)) {
                Report(Where(resource) + ": out of order or repeated in the resource directory");
            }
        }
        // An empty resource section gives one extra report on top of whatever the other checks
        // find missing.
        if (image_.resources.empty()) {
            Report("no resources");
        }
    }

    void CheckTypes() {
        // Named types are left out, since they already drew a named-entry report.
        std::set<std::uint16_t> present;
        for (const PeResource& resource : image_.resources) {
            if (!resource.type.named) {
                present.insert(resource.type.id);
            }
        }
        const std::set<std::uint16_t> expected(std::begin(kStubResourceTypes), std::end(kStubResourceTypes));
        // Checks both directions: expected types that are absent, then present types that are not
        // expected.
        for (std::uint16_t type : expected) {
            if (present.count(type) == 0) {
                Report(ResourceTypeName(type) + ": missing");
            }
        }
        for (std::uint16_t type : present) {
            if (expected.count(type) == 0) {
                Report(ResourceTypeName(type) + ": present, but the stub carries no such resource");
            }
        }
    }

    // Every entry of `resources` must be language neutral; a name given twice is reported.
    void CheckNeutral(const std::vector<const PeResource*>& resources) {
        // The set catches an id met twice in one type, such as the same icon in two languages.
        std::set<std::uint16_t> names;
        for (const PeResource* resource : resources) {
            if (resource->language.named || resource->language.id != kNeutralLanguage) {
                Report(Where(*resource) + ": expected language neutral (0)");
            }
            if (!names.insert(resource->name.id).second) {
                Report(Where(*resource) + ": a second language of the same id");
            }
        }
    }

    void CheckIcons() {
        const std::vector<const PeResource*> images = OfType(kResourceTypeIcon);
        CheckNeutral(images);
        std::map<std::uint16_t, const PeResource*> byId;
        for (const PeResource* image : images) {
            // emplace keeps the first entry of an id, so a duplicate, already reported by
            // CheckNeutral, is not checked a second time.
            byId.emplace(image->name.id, image);
            const bool known =
                std::any_of(std::begin(kStubIconImages), std::end(kStubIconImages),
                            [&](const StubIconImage& expected) { return expected.id == image->name.id; });
            if (!known) {
                Report(Where(*image) + ": no such icon image in the layout");
            }
        }
        // Expected images are looked up by id, so the check of each image does not depend on
        // directory order.
        for (const StubIconImage& expected : kStubIconImages) {
            auto it = byId.find(expected.id);
            if (it == byId.end()) {
                Report("RT_ICON " + std::to_string(expected.id) + ": missing");
                continue;
            }
            CheckIconImage(*it->second, expected);
        }

        const std::vector<const PeResource*> groups = OfType(kResourceTypeGroupIcon);
        CheckNeutral(groups);
        bool found = false;
        for (const PeResource* group : groups) {
            if (group->name.id != kStubIconGroupId) {
                Report(Where(*group) + ": an icon group other than " + std::to_string(kStubIconGroupId));
            } else {
                found = true;
                CheckIconGroup(*group);
            }
        }
        // Missing is reported only when some group exists under another id; with no groups at all
        // nothing is reported here.
        if (!found && !groups.empty()) {
            Report("RT_GROUP_ICON " + std::to_string(kStubIconGroupId) + ": missing");
        }
    }

    void CheckIconImage(const PeResource& image, const StubIconImage& expected) {
        const std::string where = Where(image);
        IconImageHeader header;
        if (!DecodeIconImageHeader(Bytes(image), image.size, header)) {
            Report(where + ": too short for an image header");
            return;
        }
        if (header.png) {
            Report(where + ": stored as PNG, expected a device-independent bitmap");
            return;
        }
        // Remembers the report count so the layout check below runs only when every header field
        // and the byte count matched.
        const std::size_t before = differences_.size();
        if (header.headerSize != kBitmapInfoHeaderSize) {
            Report(where + ": header of " + std::to_string(header.headerSize) + " bytes, expected 40");
        }
        // The height must be twice the size, as the header counts colour rows and mask rows
        // together.
        if (header.width != static_cast<std::int32_t>(expected.size) ||
            header.height != static_cast<std::int32_t>(expected.size * 2)) {
            Report(where + ": bitmap " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                   ", expected " + std::to_string(expected.size) + " x " + std::to_string(expected.size * 2));
        }
        if (header.planes != 1 || header.bitCount != expected.bitsPerPixel || header.compression != 0) {
            Report(where + ": " + std::to_string(header.planes) + " planes, " + std::to_string(header.bitCount) +
                   " bits per pixel, compression " + std::to_string(header.compression) + "; expected 1, " +
                   std::to_string(expected.bitsPerPixel) + ", 0");
        }
        if (image.size != expected.bytes) {
            Report(where + ": " + std::to_string(image.size) + " bytes, expected " + std::to_string(expected.bytes));
        } else if (differences_.size() == before && IconImageExpectedSize(header) != image.size) {
            // A header that looks right but announces another layout (palette size) than the bytes hold.
            Report(where + ": header, palette, pixels and mask take " + std::to_string(IconImageExpectedSize(header)) +
                   " bytes, the image has " + std::to_string(image.size));
        }
    }

    void CheckIconGroup(const PeResource& resource) {
        const std::string where = Where(resource);
        GroupIcon group;
        if (!DecodeGroupIcon(Bytes(resource), resource.size, group)) {
            Report(where + ": not a readable icon group");
            return;
        }
        if (group.reserved != 0 || group.type != 1) {
            Report(where + ": header reserved " + std::to_string(group.reserved) + ", type " +
                   std::to_string(group.type) + "; expected 0 and 1");
        }
        // consumed is how many bytes the decoder read; any remainder is reported as trailing
        // bytes.
        if (group.consumed != resource.size) {
            Report(where + ": " + std::to_string(resource.size - group.consumed) + " bytes after the entries");
        }
        if (group.entries.size() != kStubIconImageCount) {
            Report(where + ": " + std::to_string(group.entries.size()) + " entries, expected " +
                   std::to_string(kStubIconImageCount));
        }
        // Compares entries in order against kStubIconImages, up to the shorter list; surplus or
        // lacking entries were counted just above.
        for (std::size_t i = 0; i < group.entries.size() && i < kStubIconImageCount; ++i) {
            const GroupIconEntry& entry = group.entries[i];
            const StubIconImage& expected = kStubIconImages[i];
            const std::string at = where + " entry " + std::to_string(i + 1);
            if (entry.id != expected.id) {
                Report(at + ": image id " + std::to_string(entry.id) + ", expected " + std::to_string(expected.id));
            }
            if (entry.width != expected.size || entry.height != expected.size) {
                Report(at + ": " + std::to_string(entry.width) + " x " + std::to_string(entry.height) + ", expected " +
                       std::to_string(expected.size) + " x " + std::to_string(expected.size));
            }
            if (entry.colourCount != 0 || entry.reserved != 0 || entry.planes != 1 ||
                entry.bitCount != expected.bitsPerPixel) {
                Report(at + ": colour count " + std::to_string(entry.colourCount) + ", reserved " +
                       std::to_string(entry.reserved) + ", planes " + std::to_string(entry.planes) + ", " +
                       std::to_string(entry.bitCount) + " bits per pixel; expected 0, 0, 1, " +
                       std::to_string(expected.bitsPerPixel));
            }
            if (entry.bytesInResource != expected.bytes) {
                Report(at + ": " + std::to_string(entry.bytesInResource) + " bytes, expected " +
                       std::to_string(expected.bytes));
            }
        }
    }

    void CheckStrings() {
        // Records which languages each known block has, so absent block and language pairs can be
        // reported after the pass.
        std::map<std::uint16_t, std::set<std::uint16_t>> languagesByBlock;
        for (const PeResource* resource : OfType(kResourceTypeString)) {
            const std::uint16_t block = resource->name.id;
            const bool knownBlock = std::find(std::begin(kStubStringBlocks), std::end(kStubStringBlocks), block) !=
                                    std::end(kStubStringBlocks);
            // A named language finds no texts, so it is reported below as a language the stub does
            // not carry.
            const StubLanguageTexts* texts =
                resource->language.named ? nullptr : FindStubLanguage(resource->language.id);
            // An unknown block is reported before the language is looked at, so an entry that is
            // wrong in both draws one message.
            if (!knownBlock) {
                Report(Where(*resource) + ": a string block the stub does not carry");
                continue;
            }
            if (texts == nullptr) {
                Report(Where(*resource) + ": a language the stub does not carry");
                continue;
            }
            languagesByBlock[block].insert(texts->languageId);
            CheckStringBlock(*resource, block, *texts);
        }
        // Every block must appear in every language; each absent pair gets its own report, and
        // operator[] yields an empty set for a block never seen.
        for (std::uint16_t block : kStubStringBlocks) {
            for (const StubLanguageTexts& texts : kStubLanguages) {
                if (languagesByBlock[block].count(texts.languageId) == 0) {
                    Report("RT_STRING " + std::to_string(block) + " language " + Hex4(texts.languageId) + " (" +
                           texts.languageName + "): missing");
                }
            }
        }
    }

    void CheckStringBlock(const PeResource& resource, std::uint16_t blockId, const StubLanguageTexts& texts) {
        const std::string where = Where(resource) + " (" + texts.languageName + ")";
        StringBlock block;
        if (!DecodeStringBlock(Bytes(resource), resource.size, block)) {
            Report(where + ": the 16 entries run past the block's " + std::to_string(resource.size) + " bytes");
            return;
        }
        if (block.consumed != resource.size) {
            Report(where + ": " + std::to_string(resource.size - block.consumed) + " bytes after the 16 entries");
        }
        for (std::size_t position = 0; position < kStringsPerBlock; ++position) {
            // Block n holds ids (n - 1) x kStringsPerBlock onward; with 16 per block, block 2
            // covers ids 16 to 31.
            const std::uint32_t id = (blockId - 1u) * kStringsPerBlock + position;
            const char16_t* expected = StubText(texts, id);
            // An id with no expected text must be stored as an empty entry.
            const std::u16string wanted = expected != nullptr ? expected : u"";
            if (block.entries[position] != wanted) {
                Report(where + ": string " + std::to_string(id) + " is " + QuoteText(block.entries[position]) +
                       ", expected " + QuoteText(wanted));
            }
        }
    }

    void CheckRcdata() {
        const std::vector<const PeResource*> records = OfType(kResourceTypeRcdata);
        CheckNeutral(records);
        std::vector<std::uint32_t> ids;
        for (const PeResource* resource : records) {
            // A named record is skipped here, but CheckNeutral above has already looked at its
            // language.
            if (resource->name.named) {
                continue; // reported as a named entry
            }
            ids.push_back(resource->name.id);
            const std::string where = Where(*resource);
            const PayloadRecordView record = ReadPayloadRecord(Bytes(*resource), resource->size);
            if (record.kind != PayloadRecordKind::Record) {
                Report(where + (record.kind == PayloadRecordKind::NotARecord ? ": not a payload record"
                                                                             : ": a malformed payload record"));
                continue;
            }
            // Summed in 64 bits so a large declared size cannot overflow before the comparison.
            const std::uint64_t recordSize =
                std::uint64_t{kPayloadHeaderSize} + record.nameLength + std::uint64_t{record.dataSize};
            if (recordSize != resource->size) {
                Report(where + ": the record takes " + std::to_string(recordSize) + " bytes, the resource has " +
                       std::to_string(resource->size));
            }
        }
        // Sorted ids must equal kStubFirstRecordId, then one more each step: with a first id of
        // 1001, the ids 1001, 1002, 1004 break at index 2.
        std::sort(ids.begin(), ids.end());
        bool contiguous = true;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            contiguous = contiguous && ids[i] == kStubFirstRecordId + i;
        }
        // An empty list stays contiguous, so no records draws no gap report, and the range below
        // is built only from a non-empty list.
        if (!contiguous) {
            Report("RT_RCDATA: ids " + Ranges(ids) + "; expected " + std::to_string(kStubFirstRecordId) + " to " +
                   std::to_string(kStubFirstRecordId + ids.size() - 1) + " without gaps");
        }
        // The count is checked only when the caller gave expectedRecords, and records.size()
        // includes named records too.
        if (options_.expectedRecords && records.size() != *options_.expectedRecords) {
            Report("RT_RCDATA: " + std::to_string(records.size()) + " records, expected " +
                   std::to_string(*options_.expectedRecords));
        }
    }

    void CheckManifest() {
        const std::vector<const PeResource*> manifests = OfType(kResourceTypeManifest);
        CheckNeutral(manifests);
        bool found = false;
        for (const PeResource* manifest : manifests) {
            if (manifest->name.id != kStubManifestId) {
                Report(Where(*manifest) + ": a manifest id other than " + std::to_string(kStubManifestId));
                continue;
            }
            found = true;
            if (manifest->size != kStubManifestSize) {
                Report(Where(*manifest) + ": " + std::to_string(manifest->size) + " bytes, expected " +
                       std::to_string(kStubManifestSize));
            }
            // Compares only the common prefix, so a size difference and a content difference are
            // reported separately; a shorter manifest that matches as far as it goes gets only the
            // size report.
            const std::size_t common = std::min<std::size_t>(manifest->size, kStubManifestSize);
            const auto* expected = reinterpret_cast<const std::uint8_t*>(kStubManifest);
            // The offset of the first differing byte is what the report gives.
            const auto mismatch = std::mismatch(Bytes(*manifest), Bytes(*manifest) + common, expected);
            if (mismatch.first != Bytes(*manifest) + common) {
                Report(Where(*manifest) + ": differs from the expected manifest at byte " +
                       std::to_string(mismatch.first - Bytes(*manifest)));
            }
        }
        if (!found && !manifests.empty()) {
            Report("RT_MANIFEST " + std::to_string(kStubManifestId) + ": missing");
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    // Held by reference, so the options must outlive the Checker; CheckStubLayout builds and runs
    // it in one expression.
    const StubCheckOptions& options_;
    // Filled by Run through ParsePeImage before any check reads it.
    PeImage image_;
    std::vector<std::string> differences_;
};

} // namespace

// Types without a constant are written as numbers; any type not listed prints as "type N", for
// example "type 240".
std::string ResourceTypeName(std::uint16_t type) {
    switch (type) {
    case 1:
        return "RT_CURSOR";
    case 2:
        return "RT_BITMAP";
    case kResourceTypeIcon:
        return "RT_ICON";
    case 4:
        return "RT_MENU";
    case 5:
        return "RT_DIALOG";
    case kResourceTypeString:
        return "RT_STRING";
    case 9:
        return "RT_ACCELERATOR";
    case kResourceTypeRcdata:
        return "RT_RCDATA";
    case 12:
        return "RT_GROUP_CURSOR";
    case kResourceTypeGroupIcon:
        return "RT_GROUP_ICON";
    case kResourceTypeVersion:
        return "RT_VERSION";
    case kResourceTypeManifest:
        return "RT_MANIFEST";
    default:
        return "type " + std::to_string(type);
    }
}

std::vector<std::string> CheckStubLayout(const std::uint8_t* data, std::size_t size, const StubCheckOptions& options) {
    // The temporary Checker lives only for this call; its list of differences is returned.
    return Checker(data, size, options).Run();
}
