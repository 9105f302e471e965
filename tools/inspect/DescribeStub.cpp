// The inspection tool's listing of a stub: headers, resources, texts, manifest, icon, payload and install tag.
#include "tools/inspect/DescribeStub.h"

#include <cstdio>

#include "handoff/InstallTag.h"
#include "payload/PayloadRecord.h"
#include "tools/inspect/CheckStubLayout.h"
#include "tools/inspect/QuoteText.h"
#include "tools/inspect/ResourceDecoders.h"
#include "tools/inspect/StubLayout.h"
#include "tools/pe/PeChecksum.h"
#include "tools/pe/PeImage.h"

namespace {

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*x", digits, value);
    return text;
}

std::string Key(const PeResourceKey& key, int digits) {
    if (key.named) {
        return QuoteText(key.name);
    }
    return digits == 0 ? std::to_string(key.id) : Hex(key.id, digits);
}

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
    const bool twin = image.machine == kPeMachineAmd64 && image.magic == kPe32PlusMagic;
    out += std::string(image.magic == kPe32PlusMagic ? "PE32+" : "PE32") +
           " image: machine " + Hex(image.machine, 4) + (twin ? " (the x86-64 twin: a test vehicle, never shipped)" : "") + ", subsystem " + std::to_string(image.subsystem) +
           (image.subsystem == 2   ? " (GUI)"
            : image.subsystem == 3 ? " (console)"
                                   : "") +
           ", " + std::to_string(size) + " bytes\n";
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
        if (resource.type.named || resource.type.id != kResourceTypeString || resource.name.named) {
            continue;
        }
        out += "  block " + std::to_string(resource.name.id) + ", language " + Key(resource.language, 4) +
               LanguageName(resource.language) + ":\n";
        StringBlock block;
        if (!DecodeStringBlock(data + resource.dataOffset, resource.size, block)) {
            out += "    (the entries run past the block's end)\n";
            continue;
        }
        for (std::size_t position = 0; position < kStringsPerBlock; ++position) {
            if (!block.entries[position].empty()) {
                const std::uint32_t id = (resource.name.id - 1u) * kStringsPerBlock + position;
                out += "    " + std::to_string(id) + " " + QuoteText(block.entries[position]) + "\n";
            }
        }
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
        out.append(reinterpret_cast<const char*>(data + resource.dataOffset), resource.size);
        if (resource.size == 0 || data[resource.dataOffset + resource.size - 1] != '\n') {
            out += "\n";
        }
    }
}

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

void DescribeInstallTag(const std::uint8_t* data, std::size_t size, std::string& out) {
    const std::optional<InstallTagLocation> tag = LocateInstallTag(data, size);
    if (!tag) {
        out += "install tag: none\n";
        return;
    }
    out += "install tag at " + Hex(static_cast<std::uint32_t>(tag->tagOffset), 8) + ", " +
           std::to_string(tag->textLength) + " bytes: " + QuoteBytes(data + tag->textOffset, tag->textLength) + "\n";
}

} // namespace

bool DescribeStub(const std::uint8_t* data, std::size_t size, const DescribeOptions& options, std::string& listing,
                  std::string& error) {
    PeImage image;
    if (!ParsePeImage(data, size, image, error)) {
        return false;
    }
    listing.clear();
    DescribeHeaders(image, data, size, listing);
    DescribeResources(image, options, listing);
    DescribeStrings(image, data, listing);
    DescribeManifests(image, data, listing);
    DescribeIcons(image, data, listing);
    DescribeRecords(image, data, listing);
    DescribeInstallTag(data, size, listing);
    return true;
}
