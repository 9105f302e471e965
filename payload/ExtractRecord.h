// Writing one payload record into the current directory, and the name helpers that it uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"

// Carried through the enumeration's context value: why ExtractRecord stopped it.
struct ExtractionState {
    // The failure of the step that stopped the enumeration (the failed creation's or write's last error, E_FAIL when
    // that read 0; 13 for a record that breaks its limits); 0 while nothing has failed.
    std::uint32_t error = 0;
    // Length of the work directory's path (the current directory during the enumeration); 0 when unknown. A record
    // whose file would get a full path of more than 259 characters is refused before anything is made for it.
    std::size_t workDirectoryLength = 0;
};

// The EnumResourceNamesW callback. Reads resource `id` of `type` from `module` and, when it is a payload record,
// creates the file by its 8-bit name relative to the current directory (making its folders first) and writes the
// data in one write straight from the resource. Returns true to go on (written, or skipped: not found, not
// loadable, no address, or no magic), false to stop: a malformed or refused record, a file that can't be
// created, or a failed write (the partial file is then deleted). `context` is 0 or points to an ExtractionState
// that receives the stopping error.
bool ExtractRecord(Platform& platform, ModuleHandle module, std::uint16_t type, std::uint16_t id,
                   std::intptr_t context);

// Widens the zero-terminated 8-bit `text` byte for byte (0x00-0xFF to the same code unit, no code page) into
// `out` of `capacity` units and terminates it. Returns the length, the number of bytes before the first zero;
// text that does not fit with its terminator gives 0 and an empty `out` (capacity 0: nothing is written).
std::size_t WidenBytes(const char* text, char16_t* out, std::size_t capacity);

// Writes into `out` (`capacity` units) the directory part of the zero-terminated relative `name`: its copy with
// the last element and the backslash before it removed by PathRemoveFileSpecW, up to its first zero. Returns its
// length, possibly 0 ("a\b\c.txt" gives "a\b", ".\c.txt" gives ".", "c.txt" gives ""). A name that does not fit
// `out` gives 0 and an empty `out` (capacity 0: nothing is written).
std::size_t DirectoryPart(Platform& platform, const char16_t* name, char16_t* out, std::size_t capacity);
