// The install tag: the read-only file mapping and the reader.
#include "handoff/InstallTag.h"

#include <cstring>
#include <limits>

#include "pe/ImageIdentity.h"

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
