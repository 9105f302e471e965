// The inspection tool's listing of a stub: headers, resources, texts, manifest, icon, payload and install tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "pe/PeImage.h"

struct DescribeOptions {
    bool offsets = false; // also give the file offsets of each resource's directory entry, data entry and data
};

// A readable listing of the PE32 image in `size` bytes at `data`; false (with the reason in `error`) when the
// image does not parse.
bool DescribeStub(const std::uint8_t* data, std::size_t size, const DescribeOptions& options, std::string& listing,
                  std::string& error);

// What the certificate table holds, as far as the listing tells: where it lies, its entries, the signatures (nested
// ones counted by the attribute that carries them), and whether an install tag follows the first signature.
struct CertificateSummary {
    bool present = false; // the security directory names a table
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    bool inFile = false; // the table lies inside the file; nothing below is read otherwise
    std::size_t entries = 0;
    std::size_t signatures = 0;                  // entries of type WIN_CERT_TYPE_PKCS_SIGNED_DATA
    std::size_t nested = 0;                      // nested signatures inside them
    std::optional<std::uint32_t> badEntryOffset; // the first entry whose length does not fit the table
    bool tagPresent = false;
};
CertificateSummary SummarizeCertificates(const PeImage& image, const std::uint8_t* data, std::size_t size);
