// Where the install tag lies in a signed PE32 (or PE32+) file and how it is laid out: shared by the reader and the
// stamping tool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pe/PeHeaders.h"
#include "pe/PeLayout.h"

// ---- From the PE signature P to the certificate entry's offset (pe/PeHeaders.h finds P) ---------------------
// From P: the security directory's first field, the file offset C of the certificate table, in either form.
constexpr std::size_t kPe32CertificateTableField =
    kPeOptionalHeaderFromSignature + kPeOptionalDirectories + kPeDirectorySecurity * kPeDataDirectorySize;
constexpr std::size_t kPe32PlusCertificateTableField = kPe32CertificateTableField + kPe32PlusDirectoryShift;
// From P: the end of that field; everything the reader needs of the PE headers lies before it.
constexpr std::size_t kPe32HeaderExtent = kPe32CertificateTableField + 4;
constexpr std::size_t kPe32PlusHeaderExtent = kPe32PlusCertificateTableField + 4;
static_assert(kPe32CertificateTableField == 152, "PE32 security directory entry");
static_assert(kPe32HeaderExtent == 156, "PE32 security directory offset field");
static_assert(kPe32PlusCertificateTableField == 168, "PE32+ security directory entry");
static_assert(kPe32PlusHeaderExtent == 172, "PE32+ security directory offset field");

// ---- The certificate entry (offsets from C) -----------------------------------------------------------------
constexpr std::size_t kCertificateLengthField = 0; // dwLength, little-endian
constexpr std::size_t kDerTagField = 8;            // 0x30: SEQUENCE
constexpr std::size_t kDerLengthFormField = 9;     // 0x82: two length bytes follow
constexpr std::size_t kDerLengthField = 10;        // L, big-endian
constexpr std::size_t kDerContentOffset = 12;      // the signature's content starts here
constexpr std::uint8_t kDerSequence = 0x30;
constexpr std::uint8_t kDerTwoByteLength = 0x82;
constexpr std::size_t kCertificateAlignment = 8;

// Offset of the tag from C: the first 8-byte boundary at or after the end of a DER signature of content length L.
constexpr std::size_t InstallTagOffsetInEntry(std::size_t derContentLength) {
    return (kDerContentOffset + derContentLength + (kCertificateAlignment - 1)) & ~(kCertificateAlignment - 1);
}
static_assert(InstallTagOffsetInEntry(300) == 312, "no padding when 12 + L is a multiple of 8");
static_assert(InstallTagOffsetInEntry(301) == 320, "7 bytes of padding");
static_assert(InstallTagOffsetInEntry(0xFFFF) == 65552, "largest offset");

// ---- The tag (offsets from T; lengths big-endian) ------------------------------------------------------------
constexpr std::uint8_t kInstallTagMagic[4] = {'Z', 'a', 'c', 't'};
constexpr std::size_t kInstallTagLengthField = 4;          // N
constexpr std::size_t kInstallTagTextOffset = 6;           // the text when N is not 0
constexpr std::size_t kInstallTagAlternateLengthField = 6; // M, only when N is 0
constexpr std::size_t kInstallTagAlternateTextOffset = 8;  // the text when N is 0
constexpr std::size_t kInstallTagMaxTextLength = 0xFFFF;
