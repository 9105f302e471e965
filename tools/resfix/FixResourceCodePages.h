// Post-link fix-up of a PE32 image: the code-page field of every resource data entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payload/SuiteNames.h" // kResourceCodePage

// Sets the code-page field of every resource data entry that holds 0 to kResourceCodePage and, when the image
// carries a checksum (non-zero), recomputes it; an image with checksum 0 keeps 0. Refuses, changing nothing and
// describing why in `error`, an image that does not parse as PE32, has no resources, is signed (a certificate
// table exists: changed bytes would break the signature), or holds a code page other than 0 and kResourceCodePage.
// On success `changed` is the number of fields rewritten (0 when all were already right).
bool FixResourceCodePages(std::vector<std::uint8_t>& image, std::size_t& changed, std::string& error);
