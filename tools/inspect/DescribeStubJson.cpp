// The inspection tool's machine-readable page.
#include "tools/inspect/DescribeStubJson.h"

#include <optional>
#include <vector>

#include "pe/InstallTagLocator.h"
#include "payload/PayloadRecord.h"
#include "tools/cli/InstallTagJson.h"
#include "tools/cli/JsonWriter.h"
#include "tools/cli/ToolCommand.h"
#include "tools/inspect/DescribeStub.h"
#include "tools/inspect/StubLayout.h"
#include "pe/PeChecksum.h"
#include "pe/PeImage.h"

namespace {

void WriteHeaders(JsonWriter& json, const PeImage& image) {
    json.Key("format");
    json.String(image.magic == kPe32PlusMagic ? "PE32+" : "PE32");
    json.Key("machine");
    json.Number(image.machine);
    json.Key("magic");
    json.Number(image.magic);
    json.Key("twin");
    // Uses the same machine-and-magic test as the text listing. Machine, magic and subsystem go
    // out as bare numbers, without labels.
    json.Bool(image.machine == kPeMachineAmd64 && image.magic == kPe32PlusMagic);
    json.Key("subsystem");
    json.Number(image.subsystem);
    json.Key("imageVersion");
    json.String(std::to_string(image.majorImageVersion) + "." + std::to_string(image.minorImageVersion));
    json.Key("sections");
    json.BeginArray();
    for (const PeSection& section : image.sections) {
        json.BeginObject();
        json.Key("name");
        json.String(section.name);
        json.Key("virtualAddress");
        json.Number(section.virtualAddress);
        json.Key("virtualSize");
        json.Number(section.virtualSize);
        json.Key("fileOffset");
        json.Number(section.rawOffset);
        json.Key("fileSize");
        json.Number(section.rawSize);
        json.EndObject();
    }
    json.EndArray();
    json.Key("directories");
    json.BeginArray();
    // Writes every entry that image.directories holds, in header order, zero entries included, so
    // a reader can index the array by directory slot.
    for (const PeDataDirectory& directory : image.directories) {
        json.BeginObject();
        json.Key("address");
        json.Number(directory.address);
        json.Key("size");
        json.Number(directory.size);
        json.EndObject();
    }
    json.EndArray();
}

// Resources by type, in the directory's order: the type's id and name (null for a named type), entries and bytes.
void WriteResources(JsonWriter& json, const PeImage& image) {
    // Keeps the running totals for one run of same-typed resources.
    struct TypeSummary {
        PeResourceKey type;
        std::size_t entries = 0;
        std::uint64_t bytes = 0;
    };
    std::vector<TypeSummary> types;
    for (const PeResource& resource : image.resources) {
        // Consecutive resources of the same type fold into one summary; a type that reappears
        // after another type starts a new one. Resources of RT_ICON, RT_ICON, RT_GROUP_ICON give
        // two summaries, holding 2 and 1 entries.
        if (types.empty() || !(types.back().type == resource.type)) {
            types.push_back(TypeSummary{resource.type, 0, 0});
        }
        ++types.back().entries;
        types.back().bytes += resource.size;
    }
    json.Key("resources");
    json.BeginArray();
    for (const TypeSummary& summary : types) {
        json.BeginObject();
        json.Key("type");
        // A named type's name is not written, so both "type" and "typeName" are null for it.
        if (summary.type.named) {
            json.Null();
        } else {
            json.Number(summary.type.id);
        }
        json.Key("typeName");
        if (summary.type.named) {
            json.Null();
        } else {
            json.String(ResourceTypeName(summary.type.id));
        }
        json.Key("entries");
        json.Number(summary.entries);
        json.Key("bytes");
        json.Number(summary.bytes);
        json.EndObject();
    }
    json.EndArray();
}

// "bytes" sums the raw RT_RCDATA resource sizes, and "fileBytes" only the data sizes declared by
// readable records. "unreadable" counts non-records and malformed records together.
void WriteRecords(JsonWriter& json, const PeImage& image, const std::uint8_t* data) {
    std::size_t count = 0, malformed = 0;
    std::uint64_t bytes = 0, fileBytes = 0;
    for (const PeResource& resource : image.resources) {
        if (resource.type.named || resource.type.id != kResourceTypeRcdata) {
            continue;
        }
        const PayloadRecordView record = ReadPayloadRecord(data + resource.dataOffset, resource.size);
        ++count;
        bytes += resource.size;
        if (record.kind == PayloadRecordKind::Record) {
            fileBytes += record.dataSize;
        } else {
            ++malformed;
        }
    }
    json.Key("records");
    json.BeginObject();
    json.Key("count");
    json.Number(count);
    json.Key("bytes");
    json.Number(bytes);
    json.Key("fileBytes");
    json.Number(fileBytes);
    json.Key("unreadable");
    json.Number(malformed);
    json.EndObject();
}

void WriteCertificates(JsonWriter& json, const CertificateSummary& table) {
    json.Key("certificateTable");
    if (!table.present) {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Key("offset");
    json.Number(table.offset);
    json.Key("size");
    json.Number(table.size);
    json.Key("inFile");
    json.Bool(table.inFile);
    json.Key("entries");
    json.Number(table.entries);
    json.Key("signatures");
    // As in the text listing, "signatures" includes the nested ones, and "nestedSignatures" gives
    // how many of them are nested.
    json.Number(table.signatures + table.nested);
    json.Key("nestedSignatures");
    json.Number(table.nested);
    json.Key("badEntryOffset");
    // null when the walk met no entry with a bad length, including when the table lies outside the
    // file.
    if (table.badEntryOffset) {
        json.Number(*table.badEntryOffset);
    } else {
        json.Null();
    }
    json.Key("installTagFollows");
    json.Bool(table.tagPresent);
    json.EndObject();
}

} // namespace

bool DescribeStubJson(const std::string& path, const std::uint8_t* data, std::size_t size,
                      const StubCheckOptions& check, std::string& document, bool& layoutPassed, std::string& error) {
    PeImage image;
    // Returns false only when the image does not parse. Layout differences are not an error: they
    // come back through layoutPassed and the "checks" object.
    if (!ParsePeImage(data, size, image, error)) {
        return false;
    }
    // The layout check runs on the raw bytes independently of `image`; an empty list of
    // differences is what sets layoutPassed.
    const std::vector<std::string> differences = CheckStubLayout(data, size, check);
    layoutPassed = differences.empty();
    const CertificateSummary certificates = SummarizeCertificates(image, data, size);
    const std::optional<InstallTagLocation> tag = LocateInstallTag(data, size);
    // A checksum field of 0 claims nothing: that check does not apply.
    const bool checksumSet = image.checkSum != 0;
    // The file is summed only when the field is non-zero; the && skips the computation otherwise.
    const bool checksumMatches = checksumSet && ComputePeChecksum(data, size, image.checkSumOffset) == image.checkSum;

    JsonWriter json;
    json.BeginObject();
    json.Key("tool");
    json.String(std::string("zelvor-inspect ") + kZelvorToolsVersion);
    json.Key("path");
    json.String(path);
    json.Key("size");
    json.Number(size);
    WriteHeaders(json, image);
    json.Key("checksum");
    json.Number(image.checkSum);
    WriteResources(json, image);
    WriteRecords(json, image, data);
    WriteCertificates(json, certificates);

    json.Key("installTag");
    // WriteInstallTagJson writes the value for the "installTag" key. Its status is kept to decide
    // "installTagAccepted" below.
    const ZelvorStatus tagFault = WriteInstallTagJson(json, data, tag);

    // Each check: true when it passed, false when it failed, null where it does not apply.
    json.Key("checks");
    json.BeginObject();
    json.Key("layout");
    json.Bool(layoutPassed);
    json.Key("layoutDifferences");
    json.BeginArray();
    for (const std::string& difference : differences) {
        json.String(difference);
    }
    json.EndArray();
    json.Key("checksum");
    if (checksumSet) {
        json.Bool(checksumMatches);
    } else {
        json.Null();
    }
    json.Key("signed");
    // True only when the table exists, lies inside the file and has at least one top-level PKCS
    // signed-data entry. Nested signatures never make an unsigned file count as signed, since they
    // are found only inside such entries.
    json.Bool(certificates.present && certificates.inFile && certificates.signatures != 0);
    json.Key("installTagAccepted");
    if (tag) {
        // null when no tag was found, because acceptance cannot be judged without one.
        json.Bool(tagFault == ZELVOR_OK);
    } else {
        json.Null();
    }
    json.EndObject();
    json.EndObject();
    // `document` is assigned only once both objects are closed, so a caller never sees partial
    // JSON.
    document = json.Text();
    return true;
}
