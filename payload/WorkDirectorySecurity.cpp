// The owner-only security of the work directory.
#include "payload/WorkDirectorySecurity.h"

#include "platform/LastError.h"
#include "platform/UniqueResource.h"

namespace {

// Copies the token's user SID into `security.tokenUser`; the header's pointer leads to it.
ResultCode QueryTokenUser(Platform& platform, OwnerOnlySecurity& security, const void*& userSid) {
    // The token handle is owned by `owner` from its next line, so every return after a successful
    // open closes it.
    Handle token = nullptr;
    if (!platform.OpenProcessToken(platform.GetCurrentProcess(), win32::kTokenQuery, &token)) {
        return FailureFromLastError(platform);
    }
    UniqueHandle owner(platform, token);
    std::uint32_t returned = 0;
    // The buffer has a fixed size; a result that does not fit makes the call fail, and that last
    // error is returned.
    if (!platform.GetTokenInformation(owner.Get(), win32::kTokenUser, security.tokenUser, sizeof(security.tokenUser),
                                      &returned)) {
        return FailureFromLastError(platform);
    }
    // The SID pointer points into `security.tokenUser` itself, so it stays valid only while
    // `security` stays where it is.
    userSid = reinterpret_cast<const TokenUserHeader*>(security.tokenUser)->sid;
    // A success without a SID would build a descriptor that grants the user nothing.
    if (returned < sizeof(TokenUserHeader) || userSid == nullptr) {
        return kEFail;
    }
    return kSuccess;
}

// `size` goes in as the buffer's capacity; the call fails when the SID would need more.
ResultCode WellKnownSid(Platform& platform, std::uint32_t type, std::uint8_t (&sid)[win32::kSecurityMaxSidSize]) {
    std::uint32_t size = sizeof(sid);
    if (!platform.CreateWellKnownSid(type, sid, &size)) {
        return FailureFromLastError(platform);
    }
    return kSuccess;
}

} // namespace

// Steps run in order: the user SID, SYSTEM and Administrators SIDs, then the ACL, its three
// entries, the descriptor, its DACL and the protected flag. The first failure returns at once and
// leaves the buffers partly filled.
ResultCode BuildOwnerOnlySecurity(Platform& platform, OwnerOnlySecurity& security) {
    const void* userSid = nullptr;
    ResultCode result = QueryTokenUser(platform, security, userSid);
    if (!Succeeded(result)) {
        return result;
    }
    result = WellKnownSid(platform, win32::kWinLocalSystemSid, security.system);
    if (!Succeeded(result)) {
        return result;
    }
    result = WellKnownSid(platform, win32::kWinBuiltinAdministratorsSid, security.administrators);
    if (!Succeeded(result)) {
        return result;
    }
    if (!platform.InitializeAcl(security.acl, sizeof(security.acl), win32::kAclRevision)) {
        return FailureFromLastError(platform);
    }
    // kOwnerOnlyAclSize has room for exactly three entries of the largest SID, so all three
    // additions fit the ACL.
    const void* const grantees[] = {userSid, security.system, security.administrators};
    for (const void* sid : grantees) {
        if (!platform.AddAccessAllowedAceEx(security.acl, win32::kAclRevision,
                                            win32::kObjectInheritAce | win32::kContainerInheritAce,
                                            win32::kFileAllAccess, sid)) {
            return FailureFromLastError(platform);
        }
    }
    // The descriptor is built in `security.descriptor` and refers to `security.acl` rather than
    // holding a copy of it.
    if (!platform.InitializeSecurityDescriptor(security.descriptor, win32::kSecurityDescriptorRevision)) {
        return FailureFromLastError(platform);
    }
    // The DACL is marked present and not defaulted, so the directory gets these three entries
    // instead of a default DACL.
    if (!platform.SetSecurityDescriptorDacl(security.descriptor, true, security.acl, false)) {
        return FailureFromLastError(platform);
    }
    // Protected: the entries of %TEMP% (on a shared temporary folder, ordinary users' right to create) stop here.
    if (!platform.SetSecurityDescriptorControl(security.descriptor, win32::kSeDaclProtected,
                                               win32::kSeDaclProtected)) {
        return FailureFromLastError(platform);
    }
    return kSuccess;
}
