// The two message boxes: the unsupported-version box and the error box, with texts from the string tables.
#pragma once

#include <cstdint>

#include "platform/Platform.h"
#include "platform/ResultCode.h"

// Capacities of the boxes' text buffers, in UTF-16 units, terminator included.
constexpr int kBoxStringCapacity = 256;
constexpr std::uint32_t kErrorBoxTextCapacity = 1024;

// Loads IDS_BOX_CAPTION, then IDS_UNSUPPORTED_VERSION, from `instance` and shows them in a box with MB_ICONERROR and
// no owner. Returns the exit code: 1 once the box has been closed; when a text does not load, no box and the last
// error read right after that lookup (the caption failing, the second text is not looked up).
std::uint32_t ShowUnsupportedVersionBox(Platform& platform, ModuleHandle instance);

// Loads IDS_BOX_CAPTION, then IDS_INSTALL_FAILED, expands the latter with the result code as its one numeric insert
// and shows it in a box with MB_OK and no owner. Returns the exit code: `resultCode` once the box has been closed,
// and also, without a box, when the expansion stores nothing; when a text does not load, no box and the last error
// read right after that lookup.
std::uint32_t ShowErrorBox(Platform& platform, ModuleHandle instance, ResultCode resultCode);
