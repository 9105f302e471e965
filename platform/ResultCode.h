// Result codes: the one 32-bit type every fallible step returns, and the codes the stub names.
#pragma once

#include <cstdint>

enum class [[nodiscard]] ResultCode : std::uint32_t{};

constexpr std::uint32_t Value(ResultCode code) { return static_cast<std::uint32_t>(code); }
constexpr ResultCode MakeResult(std::uint32_t value) { return ResultCode{value}; }
constexpr bool Succeeded(ResultCode code) { return Value(code) == 0; }
// True when bit 31 is set: a negative HRESULT.
constexpr bool IsNegative(ResultCode code) { return (Value(code) & 0x80000000u) != 0; }
constexpr bool IsNegative(std::uint32_t value) { return (value & 0x80000000u) != 0; }
// The Win32 error that an HRESULT carries in its low 16 bits.
constexpr ResultCode LowWord(ResultCode code) { return ResultCode{Value(code) & 0xFFFFu}; }

// HRESULT_FROM_WIN32: 0 or negative (as signed) unchanged, else (e & 0xFFFF) | 0x80070000.
constexpr ResultCode HresultFromWin32(std::uint32_t error) {
    return static_cast<std::int32_t>(error) <= 0 ? ResultCode{error} : ResultCode{(error & 0xFFFFu) | 0x80070000u};
}

constexpr ResultCode kSuccess{0};
constexpr ResultCode kErrorFileNotFound{2};
constexpr ResultCode kErrorInvalidData{13};
constexpr ResultCode kErrorInvalidParameter{87};
constexpr ResultCode kErrorInsufficientBuffer{122};
constexpr ResultCode kErrorBadPathname{161};
constexpr ResultCode kErrorCancelled{1223};
constexpr ResultCode kErrorTimeout{1460};
constexpr ResultCode kEFail{0x80004005u};
constexpr ResultCode kEPointer{0x80004003u};
constexpr ResultCode kHresultInvalidName{0x8007007Bu}; // HRESULT_FROM_WIN32(ERROR_INVALID_NAME)
constexpr ResultCode kHresultOpenFailed{0x8007006Eu};  // HRESULT_FROM_WIN32(ERROR_OPEN_FAILED)

static_assert(Value(HresultFromWin32(0)) == 0);
static_assert(Value(HresultFromWin32(112)) == 0x80070070u);
static_assert(Value(HresultFromWin32(0x80004005u)) == 0x80004005u);
