// The install tag: reading it from the running image's file into the extra arguments (the locator lies in pe/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pe/InstallTagLocator.h"
#include "platform/Platform.h"
#include "platform/ResultCode.h"
#include "platform/UniqueResource.h"

// A read-only mapping of a whole file: file, mapping and view, released in the order view, mapping, file.
class MappedFile {
  public:
    explicit MappedFile(Platform& platform);
    ~MappedFile() = default; // the owners close view, mapping, file
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Closes what is held, then opens `path` for reading (sharing reading only) and maps all of it. False when the
    // file cannot be opened, mapped or viewed; nothing stays open then.
    bool Open(const char16_t* path);
    // Releases view, mapping, file, each once; repeatable.
    void Close();

    bool IsOpen() const { return !view_.IsEmpty(); }
    const std::uint8_t* Data() const { return static_cast<const std::uint8_t*>(view_.Get()); }
    // The file's size as GetFileSizeEx gave it when it was opened; -1 when that call failed.
    std::int64_t Size() const { return size_; }

  private:
    Platform* platform_;
    UniqueFile file_;
    UniqueHandle mapping_;
    UniqueView view_;
    std::int64_t size_ = -1;
};

// Without a buffer: stores the tag's text length + 1 in *size. With a buffer of capacity *size: copies the text and a
// zero byte, leaving *size unchanged; fails, writing nothing, when *size < length + 1. False also when size is null,
// the file is not open, its size is unknown or over 2 GiB - 1 (sizes are signed 32-bit counts), or it holds no tag.
bool FindInstallTag(const MappedFile& file, std::int32_t* size, char* buffer);

// The tag's text with a terminating zero byte, in a buffer of exactly length + 1 bytes; null when there is no tag.
std::unique_ptr<char[]> LoadInstallTagText(const MappedFile& file);

// Reads the tag of the file at `path` into `extraArguments` (converted from the thread's ANSI code page, up to the
// first zero byte); leaves them unchanged when the file holds no tag. Only a file whose headers match those of the
// running image at `image` (its base address, where the loader keeps its headers: time stamp, image size and
// checksum, ReadImageIdentity) has a tag: a file put at the path while the image runs is not the one it came from.
// Returns 0 when the file could be opened and mapped, kHresultInvalidName for a null path, kHresultOpenFailed when
// it cannot be opened or mapped.
ResultCode ReadInstallTag(Platform& platform, const char16_t* path, ModuleHandle image, std::u16string& extraArguments);
