// The inspection tool's listing of a stub: headers, resources, texts, manifest, icon, payload and install tag.
#include "tools/inspect/DescribeStub.h"

#include <algorithm>
#include <cstdio>

#include "pe/InstallTagLocator.h"
#include "payload/PayloadRecord.h"
#include "tools/cli/ToolCommand.h"
#include "tools/inspect/CheckStubLayout.h"
#include "tools/inspect/QuoteText.h"
#include "tools/inspect/ResourceDecoders.h"
#include "tools/inspect/StubLayout.h"
#include "pe/PeChecksum.h"
#include "pe/PeImage.h"

namespace {

// Formats `value` as lower-case hex with a 0x prefix, zero-padded to at least `digits` places; for
// example, Hex(0x14c, 4) gives "0x014c". The 16-byte buffer holds "0x", the eight digits a 32-bit
// value can need and the terminator.
std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*x", digits, value);
    return text;
}

// Formats a resource name or language. A named entry becomes quoted text; a numeric one prints in
// decimal when digits is 0 and as padded hex otherwise. Ids are passed 0 and languages 4, so
// language 1033 prints as 0x0409.
std::string Key(const PeResourceKey& key, int digits) {
    if (key.named) {
        return QuoteText(key.name);
    }
    return digits == 0 ? std::to_string(key.id) : Hex(key.id, digits);
}

// Builds the suffix written after a language id. It is empty for a named language and for an id
// that FindStubLanguage does not know, " (neutral)" for kNeutralLanguage, and otherwise the stub
// table's language name in parentheses.
std::string LanguageName(const PeResourceKey& language) {
    if (language.named) {
        return "";
    }
    if (language.id == kNeutralLanguage) {
        return " (neutral)";
    }
    const StubLanguageTexts* texts = FindStubLanguage(language.id);
    return texts != nullptr ? std::string(" (") + texts->languageName + ")" : "";
}

void DescribeHeaders(const PeImage& image, const std::uint8_t* data, std::size_t size, std::string& out) {
    // The twin is recognised only by the pair of machine 0x8664 and the PE32+ magic; a PE32+ image
    // with any other machine is listed without the note.
    const bool twin = image.machine == kPeMachineAmd64 && image.magic == kPe32PlusMagic;
    out += std::string(image.magic == kPe32PlusMagic ? "PE32+" : "PE32") + " image: machine " + Hex(image.machine, 4) +
           (twin ? " (the x86-64 twin: a test vehicle, never shipped)" : "") + ", subsystem " +
           std::to_string(image.subsystem) +
           (image.subsystem == 2   ? " (GUI)"
            : image.subsystem == 3 ? " (console)"
                                   : "") +
           ", " + std::to_string(size) + " bytes\n";
    // The release a template was built by: its major and minor numbers (the resources carry no version).
    out += "image version " + std::to_string(image.majorImageVersion) + "." + std::to_string(image.minorImageVersion) +
           "\n";
    // A checksum field of 0 is printed but not verified. Any other value is checked by summing the
    // file again, with the field's own offset passed in, and a mismatch shows the computed value
    // beside it.
    out += "checksum " + Hex(image.checkSum, 8);
    if (image.checkSum != 0) {
        const std::uint32_t computed = ComputePeChecksum(data, size, image.checkSumOffset);
        out += computed == image.checkSum ? " (matches the file)" : " (the file gives " + Hex(computed, 8) + ")";
    }
    out += "\nsections:\n";
    for (const PeSection& section : image.sections) {
        out += "  " + section.name + ": address " + Hex(section.virtualAddress, 8) + ", " +
               std::to_string(section.virtualSize) + " bytes; in the file at " + Hex(section.rawOffset, 8) + ", " +
               std::to_string(section.rawSize) + " bytes\n";
    }
}

// Writes one line per resource, in the order image.resources holds them. Named types are quoted,
// and numeric ones go through ResourceTypeName. With options.offsets set, the line also gives
// where the name entry, data entry and data sit in the file.
void DescribeResources(const PeImage& image, const DescribeOptions& options, std::string& out) {
    out += "resources (type, id, language, bytes, code page):\n";
    for (const PeResource& resource : image.resources) {
        out += "  " + (resource.type.named ? QuoteText(resource.type.name) : ResourceTypeName(resource.type.id)) + " " +
               Key(resource.name, 0) + " " + Key(resource.language, 4) + LanguageName(resource.language) + " " +
               std::to_string(resource.size) + " bytes, code page " + std::to_string(resource.codePage);
        if (options.offsets) {
            out += "; name entry at " + Hex(resource.nameEntryOffset, 8) + ", data entry at " +
                   Hex(resource.dataEntryOffset, 8) + ", data at " + Hex(resource.dataOffset, 8);
        }
        out += "\n";
    }
}

void DescribeStrings(const PeImage& image, const std::uint8_t* data, std::string& out) {
    out += "string tables:\n";
    for (const PeResource& resource : image.resources) {
        // Only RT_STRING resources with a numeric type and a numeric block id are decoded; a named
        // block has no id range to map to string ids.
        if (resource.type.named || resource.type.id != kResourceTypeString || resource.name.named) {
            continue;
        }
        out += "  block " + std::to_string(resource.name.id) + ", language " + Key(resource.language, 4) +
               LanguageName(resource.language) + ":\n";
        StringBlock block;
        // A block whose entries run past its size is reported on one line and skipped, with none
        // of its strings printed.
        if (!DecodeStringBlock(data + resource.dataOffset, resource.size, block)) {
            out += "    (the entries run past the block's end)\n";
            continue;
        }
        for (std::size_t position = 0; position < kStringsPerBlock; ++position) {
            if (!block.entries[position].empty()) {
                // Block n holds the string ids from (n-1)*kStringsPerBlock onward. With the 16
                // strings per block that RT_STRING defines, block 3, position 5 is id (3-1)*16+5 =
                // 37. Empty positions are left out above, so only ids with text appear.
                const std::uint32_t id = (resource.name.id - 1u) * kStringsPerBlock + position;
                out += "    " + std::to_string(id) + " " + QuoteText(block.entries[position]) + "\n";
            }
        }
        // Bytes the decoder did not consume are reported as a count, since they belong to no
        // entry.
        if (block.consumed != resource.size) {
            out += "    (" + std::to_string(resource.size - block.consumed) + " bytes after the entries)\n";
        }
    }
}

void DescribeManifests(const PeImage& image, const std::uint8_t* data, std::string& out) {
    for (const PeResource& resource : image.resources) {
        if (resource.type.named || resource.type.id != kResourceTypeManifest) {
            continue;
        }
        out += "manifest " + Key(resource.name, 0) + " (" + std::to_string(resource.size) + " bytes):\n";
        // Line by line; CR LF shown as a line end, every other byte outside printable ASCII escaped.
        const std::uint8_t* text = data + resource.dataOffset;
        // A CR directly before an LF is dropped, so CR LF and a bare LF both end a line. A lone
        // CR, or a CR in the last byte, is escaped like any other control byte.
        for (std::size_t i = 0; i < resource.size; ++i) {
            if (text[i] == '\n') {
                out += '\n';
            } else if (!(text[i] == '\r' && i + 1 < resource.size && text[i + 1] == '\n')) {
                out += EscapeForTerminal(text + i, 1);
            }
        }
        // Ends the listing's line when the manifest is empty or lacks a final LF, so the next
        // section starts on a fresh line.
        if (resource.size == 0 || text[resource.size - 1] != '\n') {
            out += "\n";
        }
    }
}

// Works in two passes: first every numeric RT_ICON image, then every RT_GROUP_ICON directory. Each
// image is therefore listed before the groups that refer to it by id.
void DescribeIcons(const PeImage& image, const std::uint8_t* data, std::string& out) {
    out += "icon images:\n";
    for (const PeResource& resource : image.resources) {
        if (resource.type.named || resource.type.id != kResourceTypeIcon) {
            continue;
        }
        IconImageHeader header;
        out += "  " + Key(resource.name, 0) + ": ";
        if (!DecodeIconImageHeader(data + resource.dataOffset, resource.size, header)) {
            out += "unreadable, ";
        } else if (header.png) {
            out += "PNG, ";
        } else {
            // A DIB icon's header height covers both the colour bitmap and the mask, so it is
            // halved: a header of 32 x 64 prints as 32 x 32.
            out += std::to_string(header.width) + " x " + std::to_string(header.height / 2) + ", " +
                   std::to_string(header.bitCount) + " bpp, ";
        }
        out += std::to_string(resource.size) + " bytes\n";
    }
    for (const PeResource& resource : image.resources) {
        if (resource.type.named || resource.type.id != kResourceTypeGroupIcon) {
            continue;
        }
        GroupIcon group;
        out += "icon group " + Key(resource.name, 0) + ":";
        if (!DecodeGroupIcon(data + resource.dataOffset, resource.size, group)) {
            out += " unreadable\n";
            continue;
        }
        out += "\n";
        for (const GroupIconEntry& entry : group.entries) {
            out += "  image " + std::to_string(entry.id) + ": " + std::to_string(entry.width) + " x " +
                   std::to_string(entry.height) + ", " + std::to_string(entry.bitCount) + " bpp, " +
                   std::to_string(entry.bytesInResource) + " bytes, colour count " + std::to_string(entry.colourCount) +
                   ", planes " + std::to_string(entry.planes) + "\n";
        }
    }
}

// Every numeric RT_RCDATA resource counts toward the totals, including those ReadPayloadRecord
// does not accept as a record. The closing total is therefore raw resource bytes, not the records'
// data sizes.
void DescribeRecords(const PeImage& image, const std::uint8_t* data, std::string& out) {
    out += "payload records (id, name, data bytes):\n";
    std::uint64_t total = 0;
    std::size_t count = 0;
    for (const PeResource& resource : image.resources) {
        if (resource.type.named || resource.type.id != kResourceTypeRcdata) {
            continue;
        }
        const PayloadRecordView record = ReadPayloadRecord(data + resource.dataOffset, resource.size);
        out += "  " + Key(resource.name, 0) + " ";
        // A readable record shows its name and the data size it declares. Anything else shows its
        // kind and the raw resource size instead.
        if (record.kind == PayloadRecordKind::Record) {
            out += QuoteBytes(record.name, record.nameLength) + " " + std::to_string(record.dataSize) + "\n";
        } else {
            out += record.kind == PayloadRecordKind::NotARecord ? "(not a record)" : "(malformed record)";
            out += ", " + std::to_string(resource.size) + " bytes\n";
        }
        total += resource.size;
        ++count;
    }
    out += "  " + std::to_string(count) + " resources, " + std::to_string(total) + " bytes\n";
}

void DescribeCertificates(const PeImage& image, const std::uint8_t* data, std::size_t size, std::string& out) {
    const CertificateSummary table = SummarizeCertificates(image, data, size);
    // Nothing beyond the offset and size is printed for a table outside the file, because
    // SummarizeCertificates stops reading at that point.
    if (!table.present) {
        out += "certificate table: none (not signed)\n";
        return;
    }
    out += "certificate table at " + Hex(table.offset, 8) + ", " + std::to_string(table.size) + " bytes";
    if (!table.inFile) {
        out += ": lies outside the file\n";
        return;
    }
    if (table.badEntryOffset) {
        out += "; an entry at " + Hex(*table.badEntryOffset, 8) + " has a bad length";
    }
    // Nested signatures are added to the top-level ones. An entry holding one primary and one
    // nested signature therefore prints "1 entry, 2 signatures (1 nested)".
    const std::size_t signatures = table.signatures + table.nested;
    out += ": " + std::to_string(table.entries) + (table.entries == 1 ? " entry" : " entries") + ", " +
           std::to_string(signatures) + (signatures == 1 ? " signature" : " signatures");
    if (table.nested != 0) {
        out += " (" + std::to_string(table.nested) + " nested)";
    }
    out += table.tagPresent ? "; an install tag follows the signature\n" : "; no install tag\n";
}

void DescribeInstallTag(const std::uint8_t* data, std::size_t size, std::string& out) {
    const std::optional<InstallTagLocation> tag = LocateInstallTag(data, size);
    if (!tag) {
        out += "install tag: none\n";
        return;
    }
    out += "install tag at " + Hex(static_cast<std::uint32_t>(tag->tagOffset), 8) + ", " +
           std::to_string(tag->textLength) + " bytes: " + QuoteBytes(data + tag->textOffset, tag->textLength) + "\n";
    // The tag is always printed quoted. The warning is added only when some byte is outside
    // printable ASCII.
    if (!IsPrintableAscii(data + tag->textOffset, tag->textLength)) {
        out += "warning: the install tag holds bytes outside printable ASCII; the stub reads them in the ANSI code "
               "page of the user's machine\n";
    }
}

} // namespace

CertificateSummary SummarizeCertificates(const PeImage& image, const std::uint8_t* data, std::size_t size) {
    CertificateSummary summary;
    // The directory array may be shorter than the security slot's index; that case, and an entry
    // with address and size both 0, mean no table. The address is treated as a file offset,
    // checked against the file size with InBounds.
    if (image.directories.size() <= kPeDirectorySecurity ||
        (image.directories[kPeDirectorySecurity].address == 0 && image.directories[kPeDirectorySecurity].size == 0)) {
        return summary;
    }
    const PeDataDirectory& table = image.directories[kPeDirectorySecurity];
    summary.present = true;
    summary.offset = table.address;
    summary.size = table.size;
    summary.inFile = InBounds(size, table.address, table.size);
    if (!summary.inFile) {
        return summary;
    }
    // szOID_NESTED_SIGNATURE (1.3.6.1.4.1.311.2.4.1) as a DER object identifier.
    static const std::uint8_t kNestedSignatureOid[] = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04,
                                                       0x01, 0x82, 0x37, 0x02, 0x04, 0x01};
    std::size_t offset = table.address;
    const std::size_t end = static_cast<std::size_t>(table.address) + table.size;
    // Walks the WIN_CERTIFICATE entries while at least their 8-byte header remains, with dwLength
    // at +0 and wCertificateType at +6. The walk stops at the tag's magic or when only zero bytes
    // are left.
    while (end - offset >= 8) {
        // What may follow the signatures: an install tag (when dwLength does not cover it) and zero padding.
        static const std::uint8_t kTagMagic[] = {'Z', 'a', 'c', 't'};
        if (std::equal(std::begin(kTagMagic), std::end(kTagMagic), data + offset) ||
            std::all_of(data + offset, data + end, [](std::uint8_t byte) { return byte == 0; })) {
            break;
        }
        const std::uint32_t length = ReadLe32(data + offset);
        const std::uint16_t type = ReadLe16(data + offset + 6);
        // A length shorter than the header, or one running past the table's end, records its
        // offset and ends the walk. Entries found before it stay counted.
        if (length < 8 || length > end - offset) {
            summary.badEntryOffset = static_cast<std::uint32_t>(offset);
            break;
        }
        ++summary.entries;
        if (type == 2) { // WIN_CERT_TYPE_PKCS_SIGNED_DATA
            ++summary.signatures;
            // Nested signatures are found by scanning every byte offset of the entry's body for
            // the OID. The count is the number of occurrences inside PKCS signed-data entries; no
            // ASN.1 structure is parsed.
            for (std::size_t at = offset + 8; at + sizeof kNestedSignatureOid <= offset + length; ++at) {
                if (std::equal(std::begin(kNestedSignatureOid), std::end(kNestedSignatureOid), data + at)) {
                    ++summary.nested;
                }
            }
        }
        // Entries start on 8-byte boundaries.
        const std::size_t step = (static_cast<std::size_t>(length) + 7) & ~std::size_t{7};
        // When the aligned step reaches the table's end, no further entry can start. Stopping here
        // also keeps offset at or below end, so end - offset cannot wrap.
        if (step >= end - offset) {
            break;
        }
        offset += step;
    }
    // Whether a tag is present comes from LocateInstallTag over the whole file, not from where the
    // walk stopped.
    summary.tagPresent = LocateInstallTag(data, size).has_value();
    return summary;
}

bool DescribeStub(const std::uint8_t* data, std::size_t size, const DescribeOptions& options, std::string& listing,
                  std::string& error) {
    PeImage image;
    // Nothing is written to `listing` when parsing fails. On success the listing is cleared first,
    // so a reused string holds only this stub.
    if (!ParsePeImage(data, size, image, error)) {
        return false;
    }
    listing.clear();
    // Each section appends to the same string, and this order fixes the order of the sections in
    // the output.
    DescribeHeaders(image, data, size, listing);
    DescribeResources(image, options, listing);
    DescribeStrings(image, data, listing);
    DescribeManifests(image, data, listing);
    DescribeIcons(image, data, listing);
    DescribeRecords(image, data, listing);
    DescribeCertificates(image, data, size, listing);
    DescribeInstallTag(data, size, listing);
    return true;
}
