// The inspection tool's listing of a stub: headers, resources, texts, manifest, icon, payload and install tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct DescribeOptions {
    bool offsets = false; // also give the file offsets of each resource's directory entry, data entry and data
};

// A readable listing of the PE32 image in `size` bytes at `data`; false (with the reason in `error`) when the
// image does not parse.
bool DescribeStub(const std::uint8_t* data, std::size_t size, const DescribeOptions& options, std::string& listing,
                  std::string& error);
