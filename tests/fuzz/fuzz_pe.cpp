// sources: pe/PeHeaders.cpp pe/PeImage.cpp pe/PeChecksum.cpp pe/StampPlan.cpp pe/InstallTagLocator.cpp pe/ImageIdentity.cpp tools/inspect/CheckStubLayout.cpp tools/inspect/DescribeStub.cpp tools/inspect/ResourceDecoders.cpp tools/inspect/QuoteText.cpp tools/inspect/StubLayout.cpp payload/PayloadRecord.cpp payload/PayloadName.cpp tools/cli/ToolCommand.cpp tools/cli/ToolFiles.cpp tools/cli/ToolFilesPosix.cpp tools/cli/JsonWriter.cpp tools/inspect/DescribeStubJson.cpp tools/cli/InstallTagJson.cpp handoff/ExtraArguments.cpp tagrule/TagRule.cpp stamping/TagText.cpp stamping/CodePages.cpp stamping/EscapedText.cpp stamping/StampingStatus.cpp stamping/StampResponse.cpp stamping/StampToFile.cpp tools/stamp/StampInstallTag.cpp
// Fuzzes every entry point of the PE library over the same bytes, and the tools built on it:
// - the header view, the image reader, the alignment check and the RVA mapping: no read outside the bytes; the readers
//   agree with the view; every resource and every mapped range lies inside the bytes; a refused image says why;
// - the install tag's locator and its reader at any offset: a tag found lies inside the bytes and starts with the
// magic;
// - the image identity: the fields the image reader reads at the same places;
// - the checksum: the same over the whole file as over pieces of any size;
// - the stamping plan (its C face, as a server module runs it): the pieces cover the stamped file, a copied piece lies
//   inside the signed one, the stamped file reads back its text, its checksum is a full recomputation's when the
//   signed file's was, and the stamping tool writes the same bytes; stamping twice is stamping once;
// - the layout check and the inspection listing and JSON page over any bytes; the page is ASCII.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pe/ImageIdentity.h"
#include "pe/InstallTagLayout.h"
#include "pe/InstallTagLocator.h"
#include "pe/PeChecksum.h"
#include "pe/PeHeaders.h"
#include "pe/PeImage.h"
#include "pe/StampPlan.h"
#include "tools/inspect/CheckStubLayout.h"
#include "tools/inspect/DescribeStub.h"
#include "tools/inspect/DescribeStubJson.h"
#include "tools/stamp/StampInstallTag.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_pe: %s\n", what);
        std::abort();
    }
}

// Bytes of the DOS header that no reader looks at (e_cblp to e_res2), used to steer the probes below.
std::uint32_t Steer(const Bytes& bytes, std::size_t at) {
    return bytes.size() >= kPeDosHeaderSize && at + 4 <= kPeNewHeaderField ? ReadLe32(bytes.data() + at) : 0;
}

void CheckLocation(const Bytes& bytes, const InstallTagLocation& location) {
    const std::size_t size = bytes.size();
    Check(location.tagOffset <= size && size - location.tagOffset >= kInstallTagTextOffset, "tag inside the file");
    Check(std::memcmp(bytes.data() + location.tagOffset, kInstallTagMagic, sizeof kInstallTagMagic) == 0, "magic");
    Check(location.textOffset == location.tagOffset + kInstallTagTextOffset ||
              location.textOffset == location.tagOffset + kInstallTagAlternateTextOffset,
          "text behind a length field");
    Check(location.textOffset <= size && location.textLength <= size - location.textOffset, "text inside the file");
    Check(location.textLength <= kInstallTagMaxTextLength, "text length");
}

std::string TextAt(const Bytes& bytes, const InstallTagLocation& location) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(location.textOffset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(location.textOffset + location.textLength));
}

// The view, the image reader and what is read through them.
void FuzzReaders(const Bytes& bytes, std::optional<PeImage>& parsed) {
    PeHeaders headers;
    const PeHeadersStatus status = FindPeHeaders(bytes.data(), bytes.size(), kPeNtHeadersMinimum, headers);
    if (status == PeHeadersStatus::kFound) {
        Check(InBounds(bytes.size(), headers.peOffset, kPeNtHeadersMinimum), "the signature and file header inside");
        Check(!headers.sectionTableInData || InBounds(bytes.size(), headers.sectionTable,
                                                      std::size_t{headers.sectionCount} * kPeSectionHeaderSize),
              "the section table inside");
    }
    PeImage image;
    std::string error;
    if (!ParsePeImage(bytes.data(), bytes.size(), image, error)) {
        Check(!error.empty(), "a refused image says why");
    } else {
        Check(status == PeHeadersStatus::kFound && image.peOffset == headers.peOffset && image.magic == headers.magic &&
                  image.sections.size() == headers.sectionCount,
              "the reader reads what the view finds");
        for (const PeResource& resource : image.resources) {
            Check(InBounds(bytes.size(), resource.dataOffset, resource.size) &&
                      InBounds(bytes.size(), resource.dataEntryOffset, kPeResourceDataEntrySize),
                  "a resource inside the file");
        }
        if (CheckAlignments(image, error)) {
            const std::uint32_t file = image.fileAlignment, section = image.sectionAlignment;
            Check(file >= kPeMinFileAlignment && file <= kPeMaxFileAlignment && (file & (file - 1)) == 0 &&
                      section >= file && section <= kPeMaxSectionAlignment && (section & (section - 1)) == 0,
                  "accepted alignments");
        }
        std::uint32_t offset = 0;
        const std::uint32_t length = Steer(bytes, 6) & 0xFFFF;
        std::vector<std::uint32_t> rvas{Steer(bytes, 2)};
        for (const PeSection& peSection : image.sections) {
            rvas.push_back(peSection.virtualAddress + (Steer(bytes, 2) & 0xFFF));
        }
        for (const std::uint32_t rva : rvas) {
            if (PeRvaToFileOffset(image, bytes.size(), rva, length, offset)) {
                Check(InBounds(bytes.size(), offset, length), "a mapped range inside the file");
            }
        }
        parsed = image;
    }
    if (const std::optional<ImageIdentity> identity = ReadImageIdentity(bytes.data(), bytes.size())) {
        Check(status == PeHeadersStatus::kFound, "an identity where the view finds headers");
        if (parsed) {
            Check(identity->timeDateStamp == parsed->timeStamp && identity->checkSum == parsed->checkSum,
                  "the identity reads the image reader's fields");
        }
    }
}

void FuzzTagReaders(const Bytes& bytes) {
    if (const std::optional<InstallTagLocation> location = LocateInstallTag(bytes.data(), bytes.size())) {
        CheckLocation(bytes, *location);
    }
    // Any offset, inside or past the end.
    const std::size_t at = Steer(bytes, 10) % (bytes.size() + 16);
    if (const std::optional<InstallTagLocation> location = ReadInstallTagAt(bytes.data(), bytes.size(), at)) {
        Check(location->tagOffset == at, "a tag where it was asked for");
        CheckLocation(bytes, *location);
    }
}

void FuzzChecksum(const Bytes& bytes, std::size_t checksumOffset) {
    const std::uint32_t whole = ComputePeChecksum(bytes.data(), bytes.size(), checksumOffset);
    PeChecksumAccumulator pieces(checksumOffset);
    std::uint32_t state = static_cast<std::uint32_t>(bytes.size()) * 2654435761u + Steer(bytes, 14);
    for (std::size_t done = 0; done < bytes.size();) {
        state = state * 1103515245u + 12345u;
        const std::size_t piece = std::min<std::size_t>(bytes.size() - done, (state >> 16) % 9);
        pieces.Add(bytes.data() + done, piece);
        done += piece;
    }
    Check(pieces.Finish() == whole, "the checksum over pieces is the checksum over the whole");
}

// The stamping plan through its C face; returns the stamped file, or nothing when it refuses.
std::optional<Bytes> Stamp(const Bytes& bytes, const std::string& text) {
    ZelvorCertificateTable table;
    if (zelvor_stamp_find_table(bytes.data(), std::min<std::size_t>(bytes.size(), ZELVOR_STAMP_HEAD_SIZE), bytes.size(),
                                &table) != ZELVOR_STAMP_OK) {
        return std::nullopt;
    }
    Check(table.offset <= bytes.size() && table.size == bytes.size() - table.offset, "the table ends the file");
    Check(table.checksumField + 4 <= table.offset && table.directorySizeField + 4 <= table.offset,
          "the changed header fields lie before the table");
    Bytes tail(ZELVOR_STAMP_TAIL_CAPACITY(text.size()));
    ZelvorStampPlan plan;
    if (zelvor_stamp_plan(&table, bytes.data() + table.offset, text.data(), text.size(), tail.data(), tail.size(),
                          &plan) != ZELVOR_STAMP_OK) {
        return std::nullopt;
    }
    Check(plan.pieceCount <= ZELVOR_STAMP_MAX_PIECES, "piece count");
    Bytes stamped;
    for (std::size_t i = 0; i < plan.pieceCount; ++i) {
        const ZelvorStampPiece& piece = plan.pieces[i];
        if (piece.bytes == nullptr) {
            Check(piece.sourceOffset == stamped.size(), "a copied piece stays at its place");
            Check(piece.sourceOffset <= bytes.size() && piece.length <= bytes.size() - piece.sourceOffset,
                  "a copied piece lies inside the signed file");
            stamped.insert(stamped.end(), bytes.begin() + static_cast<std::ptrdiff_t>(piece.sourceOffset),
                           bytes.begin() + static_cast<std::ptrdiff_t>(piece.sourceOffset + piece.length));
        } else {
            stamped.insert(stamped.end(), piece.bytes, piece.bytes + piece.length);
        }
    }
    Check(stamped.size() == plan.outputSize, "the pieces cover the stamped file");
    const std::optional<InstallTagLocation> location = LocateInstallTag(stamped.data(), stamped.size());
    Check(location.has_value() && location->tagOffset == plan.tagOffset, "a stamped file has the tag planned");
    CheckLocation(stamped, *location);
    Check(TextAt(stamped, *location) == text, "the stamped text reads back");
    Check(ReadLe32(stamped.data() + table.checksumField) == plan.checksum, "the planned checksum is written");
    if (table.checksum == 0) {
        Check(plan.checksum == 0, "no checksum stays none");
    } else if (table.checksum == ComputePeChecksum(bytes.data(), bytes.size(), table.checksumField)) {
        Check(plan.checksum == ComputePeChecksum(stamped.data(), stamped.size(), table.checksumField),
              "a true checksum stays true");
    }
    return stamped;
}

void FuzzStamping(const Bytes& bytes) {
    // The text depends on the input's size only, so that the outcome depends on the file's bytes.
    const std::string text(bytes.size() % 23, static_cast<char>('a' + bytes.size() % 26));
    const std::optional<Bytes> planned = Stamp(bytes, text);
    Bytes image = bytes;
    if (StampInstallTag(image, text) != ZELVOR_OK) {
        Check(!planned.has_value(), "the tool refuses what the plan refuses");
        Check(image == bytes, "a refused file is unchanged");
        return;
    }
    Check(planned.has_value() && *planned == image, "the tool writes the plan's bytes");
    const std::optional<Bytes> again = Stamp(image, text);
    Check(again.has_value() && *again == image, "stamping twice is stamping once");
}

void FuzzInspection(const Bytes& bytes) {
    (void)CheckStubLayout(bytes.data(), bytes.size(), {});
    std::string listing, error;
    DescribeOptions options;
    options.offsets = true;
    (void)DescribeStub(bytes.data(), bytes.size(), options, listing, error);
    std::string page;
    bool layoutPassed = false;
    if (DescribeStubJson("fuzz.exe", bytes.data(), bytes.size(), {}, page, layoutPassed, error)) {
        for (const char c : page) {
            Check(c == '\n' || (c >= 0x20 && c <= 0x7E), "the page is ASCII");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so that the sanitizer sees any read past the end.
    const Bytes bytes(data, data + size);
    std::optional<PeImage> image;
    FuzzReaders(bytes, image);
    FuzzTagReaders(bytes);
    if (bytes.size() >= 4) {
        const std::size_t checksumOffset =
            image && image->checkSumOffset <= bytes.size() - 4 ? image->checkSumOffset : Steer(bytes, 18) % (size - 3);
        FuzzChecksum(bytes, checksumOffset);
    }
    FuzzStamping(bytes);
    FuzzInspection(bytes);
    return 0;
}
