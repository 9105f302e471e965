// The check of a built stub's resource section against the layout the stub must have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct StubCheckOptions {
    // When set, the number of payload records the stub must carry; otherwise any number from 1001 on, without gaps.
    std::optional<std::size_t> expectedRecords;
    // Expect the x86-64 twin (machine 0x8664, PE32+), the test vehicle built from the same sources for machines
    // that cannot run 32-bit code, instead of the product (machine 0x14C, PE32).
    bool twin = false;
};

// Every difference between the image in `size` bytes at `data` and the layout: its machine and optional header form
// (the product, or the twin when asked for; a twin where the product is expected is named as such), the types present
// (those of the layout and no others, RT_VERSION included), ids, languages, numeric keys only, ascending order, code
// page 1252 on every data entry, every string text and the block sizes, the manifest's bytes, the icon images and the
// group's entries, and the payload records (ids contiguous from 1001, each one whole record). Empty when it all
// matches; one entry when the image does not parse.
std::vector<std::string> CheckStubLayout(const std::uint8_t* data, std::size_t size, const StubCheckOptions& options);

// "RT_ICON", "RT_STRING", ... for the known types; "type N" otherwise.
std::string ResourceTypeName(std::uint16_t type);
