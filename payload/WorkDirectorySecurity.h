// The owner-only security of the work directory: a protected DACL for the user, SYSTEM and Administrators.
#pragma once

#include <cstdint>

#include "platform/Platform.h"
#include "platform/ResultCode.h"

// Room for TOKEN_USER: its header and one SID of the largest size.
constexpr std::uint32_t kTokenUserBufferSize = sizeof(TokenUserHeader) + win32::kSecurityMaxSidSize + 8;
// Room for an ACL of three access-allowed entries of the largest SID: 8-byte header, 8 bytes per entry before
// its SID.
constexpr std::uint32_t kOwnerOnlyAclSize = 8 + 3 * (8 + win32::kSecurityMaxSidSize);

// The buffers of the descriptor. The descriptor points into the ACL and the ACL holds copies of the SIDs, so
// this object stays where it was built for as long as the descriptor is used.
struct OwnerOnlySecurity {
    alignas(8) std::uint8_t tokenUser[kTokenUserBufferSize];
    alignas(8) std::uint8_t system[win32::kSecurityMaxSidSize];
    alignas(8) std::uint8_t administrators[win32::kSecurityMaxSidSize];
    alignas(8) std::uint8_t acl[kOwnerOnlyAclSize];
    alignas(8) std::uint8_t descriptor[win32::kSecurityDescriptorMinLength];
};

// Builds in `security` an absolute descriptor whose DACL is protected (nothing inherited from the parent) and
// grants full control, inherited by every file and folder inside (object and container inheritance), to the
// process token's user, to SYSTEM and to Administrators, in that order. Uses only calls that Windows XP has: the
// token is queried and the ACL built by hand. Returns 0, or the last error of the first call that failed (E_FAIL
// when it reads 0). The token handle is closed on every path.
ResultCode BuildOwnerOnlySecurity(Platform& platform, OwnerOnlySecurity& security);
