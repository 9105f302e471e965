// Test helper: prints the DACL of the file or directory named by its one argument as the platform reports it
// (GetNamedSecurityInfoW), in the security descriptor string form, and the descriptor's control bits.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::printf("usage: ReadDirectorySecurity PATH\n");
        return 2;
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetNamedSecurityInfoW(argv[1], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                              &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        std::printf("error %lu\n", error);
        return 1;
    }
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, nullptr)) {
        std::printf("error %lu\n", GetLastError());
        LocalFree(descriptor);
        return 1;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    (void)GetSecurityDescriptorControl(descriptor, &control, &revision);
    std::printf("dacl %ls\ncontrol 0x%04x\n", text, static_cast<unsigned>(control));
    LocalFree(text);
    LocalFree(descriptor);
    return 0;
}
