// The install tag: the locator over a file's bytes, the read-only file mapping, and the reader.
#include "handoff/InstallTag.h"

#include <cstring>
#include <limits>

#include "handoff/ImageIdentity.h"
#include "pe/InstallTagLayout.h"

namespace {

std::uint32_t ReadLittleEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint32_t ReadLittleEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8;
}

std::size_t ReadBigEndian16(const std::uint8_t* bytes) {
    return static_cast<std::size_t>(bytes[0]) << 8 | static_cast<std::size_t>(bytes[1]);
}

// True when `count` bytes from `offset` lie within `size` bytes; no sum can wrap.
bool Fits(std::size_t size, std::size_t offset, std::size_t count) { return offset <= size && count <= size - offset; }

} // namespace

std::optional<InstallTagLocation> LocateInstallTag(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kMinimumTaggedFileSize) {
        return std::nullopt;
    }
    if (std::memcmp(data + kDosMagicOffset, kDosMagic, sizeof kDosMagic) != 0) {
        return std::nullopt;
    }
    const std::size_t peOffset = ReadLittleEndian32(data + kPeOffsetField);
    if (!Fits(size, peOffset, kPe32HeaderExtent) ||
        std::memcmp(data + peOffset, kPeSignature, sizeof kPeSignature) != 0) {
        return std::nullopt;
    }
    // The directories of a PE32+ optional header lie 16 bytes further on; every other magic is read as PE32.
    std::size_t certificateField = kPe32CertificateTableField;
    if (ReadLittleEndian16(data + peOffset + kOptionalHeaderMagicField) == kPe32PlusMagic) {
        if (!Fits(size, peOffset, kPe32PlusHeaderExtent)) {
            return std::nullopt;
        }
        certificateField = kPe32PlusCertificateTableField;
    }
    const std::size_t certificateOffset = ReadLittleEndian32(data + peOffset + certificateField);
    if (certificateOffset == 0 || !Fits(size, certificateOffset, kDerContentOffset)) {
        return std::nullopt;
    }
    const std::uint8_t* entry = data + certificateOffset;
    if (entry[kDerTagField] != kDerSequence || entry[kDerLengthFormField] != kDerTwoByteLength) {
        return std::nullopt;
    }
    const std::size_t tagOffsetInEntry = InstallTagOffsetInEntry(ReadBigEndian16(entry + kDerLengthField));
    // C <= size here, so size - C cannot wrap; the tag's offset is at most 65552.
    if (tagOffsetInEntry > size - certificateOffset) {
        return std::nullopt;
    }
    const std::size_t tagOffset = certificateOffset + tagOffsetInEntry;
    if (!Fits(size, tagOffset, kInstallTagTextOffset)) {
        return std::nullopt;
    }
    const std::uint8_t* tag = data + tagOffset;
    if (std::memcmp(tag, kInstallTagMagic, sizeof kInstallTagMagic) != 0) {
        return std::nullopt;
    }
    std::size_t textOffset = tagOffset + kInstallTagTextOffset;
    std::size_t textLength = ReadBigEndian16(tag + kInstallTagLengthField);
    if (textLength == 0) {
        if (!Fits(size, tagOffset, kInstallTagAlternateTextOffset)) {
            return std::nullopt;
        }
        textOffset = tagOffset + kInstallTagAlternateTextOffset;
        textLength = ReadBigEndian16(tag + kInstallTagAlternateLengthField);
    }
    if (!Fits(size, textOffset, textLength)) {
        return std::nullopt;
    }
    return InstallTagLocation{tagOffset, textOffset, textLength};
}

MappedFile::MappedFile(Platform& platform)
    : platform_(&platform), file_(platform), mapping_(platform), view_(platform) {}

bool MappedFile::Open(const char16_t* path) {
    Close();
    file_.Reset(platform_->CreateFileW(path, win32::kGenericRead, win32::kFileShareRead, win32::kOpenExisting,
                                       win32::kFileAttributeNormal));
    if (file_.IsEmpty()) {
        return false;
    }
    mapping_.Reset(platform_->CreateFileMappingW(file_.Get(), win32::kPageReadOnly));
    if (mapping_.IsEmpty()) {
        file_.Close();
        return false;
    }
    view_.Reset(platform_->MapViewOfFile(mapping_.Get(), win32::kFileMapRead));
    if (view_.IsEmpty()) {
        mapping_.Close();
        file_.Close();
        return false;
    }
    // A size that cannot be read leaves the file without a tag, not unopened.
    std::int64_t size = 0;
    size_ = platform_->GetFileSizeEx(file_.Get(), &size) && size >= 0 ? size : -1;
    return true;
}

void MappedFile::Close() {
    view_.Close();
    mapping_.Close();
    file_.Close();
    size_ = -1;
}

bool FindInstallTag(const MappedFile& file, std::int32_t* size, char* buffer) {
    if (size == nullptr || !file.IsOpen()) {
        return false;
    }
    const std::int64_t fileSize = file.Size();
    if (fileSize < 0 || fileSize > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    const std::optional<InstallTagLocation> location =
        LocateInstallTag(file.Data(), static_cast<std::size_t>(fileSize));
    if (!location) {
        return false;
    }
    // At most 65536: fits the signed count.
    const auto required = static_cast<std::int32_t>(location->textLength + 1);
    if (buffer == nullptr) {
        *size = required;
        return true;
    }
    if (*size < required) {
        return false;
    }
    std::memcpy(buffer, file.Data() + location->textOffset, location->textLength);
    buffer[location->textLength] = '\0';
    return true;
}

std::unique_ptr<char[]> LoadInstallTagText(const MappedFile& file) {
    std::int32_t size = 0;
    if (!FindInstallTag(file, &size, nullptr) || size == 0) {
        return nullptr;
    }
    std::unique_ptr<char[]> text(new char[static_cast<std::size_t>(size)]);
    if (!FindInstallTag(file, &size, text.get())) {
        return nullptr;
    }
    return text;
}

namespace {

// Converts the terminated 8-bit text up to its first zero byte; an empty or unconvertible text gives "".
void ConvertTagText(Platform& platform, const char* text, std::u16string& extraArguments) {
    const int count = platform.MultiByteToWideChar(win32::kCpThreadAcp, 0, text, -1, nullptr, 0);
    // The count includes the terminator.
    if (count - 1 < 1) {
        extraArguments.clear();
        return;
    }
    extraArguments.assign(static_cast<std::size_t>(count), u'\0');
    const int converted = platform.MultiByteToWideChar(win32::kCpThreadAcp, 0, text, -1, &extraArguments[0], count);
    extraArguments.resize(converted > 0 ? static_cast<std::size_t>(converted - 1) : 0);
}

// True when the mapped file's headers carry the running image's identity.
bool IsFileOfImage(const MappedFile& file, ModuleHandle image) {
    // The same size rule as the tag's: a size beyond a signed 32-bit count is no file of a tagged image.
    if (image == nullptr || !file.IsOpen() || file.Size() < 0 ||
        file.Size() > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    const auto fileSize = static_cast<std::uint64_t>(file.Size());
    const std::optional<ImageIdentity> ofFile = ReadImageIdentity(
        file.Data(), fileSize < kImageHeaderPageSize ? static_cast<std::size_t>(fileSize) : kImageHeaderPageSize);
    const std::optional<ImageIdentity> ofImage =
        ReadImageIdentity(static_cast<const std::uint8_t*>(image), kImageHeaderPageSize);
    return ofFile && ofImage && *ofFile == *ofImage;
}

} // namespace

ResultCode ReadInstallTag(Platform& platform, const char16_t* path, ModuleHandle image,
                          std::u16string& extraArguments) {
    if (path == nullptr) {
        return kHresultInvalidName;
    }
    MappedFile file(platform);
    if (!file.Open(path)) {
        return kHresultOpenFailed;
    }
    if (!IsFileOfImage(file, image)) {
        file.Close();
        return kSuccess;
    }
    if (const std::unique_ptr<char[]> text = LoadInstallTagText(file)) {
        ConvertTagText(platform, text.get(), extraArguments);
    }
    file.Close();
    return kSuccess;
}
