// Post-link fix-up of a PE32 or PE32+ image: the resource section's bytes moved to a page boundary of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::uint32_t kResourcePageSize = 0x1000;

// Moves the section that holds the resource directory, and every section stored after it, further into the file so
// that the resource section's bytes begin at a multiple of kResourcePageSize: a loader can then map the payload from
// the file instead of copying it into memory (Wine copies a section whose file offset is not page-aligned). Inserts
// zero bytes before the section, shifts the raw offsets of the moved sections (and a COFF symbol table behind them),
// and recomputes a checksum that was set; virtual addresses, and so every RVA, stay. `padding` is the number of
// bytes inserted (0 when the section was aligned already, the image then unchanged). Refuses, changing nothing and
// saying why in `error`, an image that does not parse, has no resource section, is signed, has a debug directory
// (it holds file offsets), a file alignment that does not divide the page size, or sections that overlap in the file.
bool AlignResourceSection(std::vector<std::uint8_t>& image, std::size_t& padding, std::string& error);
