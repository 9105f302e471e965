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
};

// Every difference between the PE32 image in `size` bytes at `data` and the layout: the types present (those of
// the layout and no others, RT_VERSION included), ids, languages, numeric keys only, ascending order, code page
// 1252 on every data entry, every string text and the block sizes, the manifest's bytes, the icon images and the
// group's entries, and the payload records (ids contiguous from 1001, each one whole record). Empty when it all
// matches; one entry when the image does not parse.
std::vector<std::string> CheckStubLayout(const std::uint8_t* data, std::size_t size, const StubCheckOptions& options);

// "RT_ICON", "RT_STRING", ... for the known types; "type N" otherwise.
std::string ResourceTypeName(std::uint16_t type);
