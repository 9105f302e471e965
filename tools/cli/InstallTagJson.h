// The install tag as the tools' JSON pages give it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "stamping/Stamping.h"
#include "pe/InstallTagLocator.h"
#include "tools/cli/JsonWriter.h"

// Writes the value of an "installTag" member: null without a tag; otherwise its offset, length, text (escaped as
// JsonWriter does), whether the text is printable ASCII, and why a stamper given no code page would refuse it (null
// when it would not).
// Returns the refusal (ZELVOR_OK without a tag). `data` holds the whole file the location was found in.
ZelvorStatus WriteInstallTagJson(JsonWriter& json, const std::uint8_t* data,
                                 const std::optional<InstallTagLocation>& location);
