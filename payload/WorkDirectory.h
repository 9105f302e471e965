// The per-run work directory under the temporary directory: its creation and its removal.
#pragma once

#include "platform/Platform.h"
#include "platform/ResultCode.h"
#include "platform/Text.h"

// The work directory's name: this prefix, then the tick count in lower-case hexadecimal.
constexpr char16_t kWorkDirectoryPrefix[] = u"zis";

// Composes "<temporary path>zis<tick count in lowercase hex>" into `workDirectory` and creates that directory
// with all missing parents, carrying the owner-only descriptor (BuildOwnerOnlySecurity). Returns 0; 161 when the
// temporary path does not fit its 260-unit buffer or the composed path is empty or 260 characters or longer
// (nothing is created); otherwise the last error of the failed GetTempPathW, descriptor step or
// SHCreateDirectoryExW (E_FAIL if that reads 0); a descriptor that can't be built creates nothing. An existing
// directory of that name is a failure and is left untouched.
ResultCode CreateWorkDirectory(Platform& platform, char16_t (&workDirectory)[kPathCapacity]);

// Deletes the directory `path` with everything in it, silently and without undo (SHFileOperationW, FO_DELETE).
// Refuses, doing nothing, a null or empty path, one of 260 characters or more, or one ending with a backslash (a
// drive root is never deleted). Returns true when the shell reported success.
bool DeleteDirectoryTree(Platform& platform, const char16_t* path);
