// Unpacking every payload record of the stub's own executable into the work directory.
#pragma once

#include "platform/Platform.h"
#include "platform/ResultCode.h"

// Makes `workDirectory` the current directory, writes every RCDATA payload record of the running image `image` (its
// module handle: the resources the loader mapped from the file the process started from, whatever file lies at
// its path now) into it (ExtractRecord, in id order), and restores the saved current directory.
// Returns 0, or a negative HRESULT (the Win32 error mapped by HresultFromWin32): the current directory that can't
// be read (or is 260 characters or longer: 161) or changed, the error of the creation or write that stopped the
// extraction (13 for a malformed record), or the enumeration's own error (no RCDATA at all). A failure whose error
// reads 0 gives E_FAIL. Files written before a failure stay.
ResultCode ExtractPayload(Platform& platform, const char16_t* workDirectory, ModuleHandle image);
