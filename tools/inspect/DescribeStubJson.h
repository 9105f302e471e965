// The inspection tool's machine-readable page: what a pipeline needs to know of a built, signed, stamped stub.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/inspect/CheckStubLayout.h"

// The JSON document for the image in `size` bytes at `data` (found at `path`): its form and headers, sections, a
// summary of its resources by type, the payload records' count and bytes, the certificate table, the install tag
// (its text escaped as JsonWriter does, so hostile bytes reach no terminal or parser unescaped) and the checks that
// passed, the layout check taken with `check`. `layoutPassed` says whether the layout check found no difference.
// False (with the reason in `error`) when the image does not parse.
bool DescribeStubJson(const std::string& path, const std::uint8_t* data, std::size_t size,
                      const StubCheckOptions& check, std::string& document, bool& layoutPassed, std::string& error);
