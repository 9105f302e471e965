// The code of a platform call that has just failed.
#pragma once

#include "platform/Platform.h"
#include "platform/ResultCode.h"

// Reads the thread's last error; call it right after the failing call, before any other platform call. A failed
// call that left 0 behind gives E_FAIL (0x80004005): a failure never reads as success, nor as a child's report.
ResultCode FailureFromLastError(Platform& platform);
