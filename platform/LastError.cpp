// The code of a platform call that has just failed.
#include "platform/LastError.h"

ResultCode FailureFromLastError(Platform& platform) {
    const std::uint32_t error = platform.GetLastError();
    return error == 0 ? kEFail : MakeResult(error);
}
