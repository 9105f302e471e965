// Writing one payload record into the current directory.
#include "payload/ExtractRecord.h"

#include <cstring>

#include "payload/PayloadRecord.h"
#include "platform/LastError.h"
#include "platform/ResultCode.h"
#include "platform/Text.h"
#include "platform/UniqueResource.h"

namespace {

// ERROR_FILENAME_EXCED_RANGE: what the platform reports for a path longer than it takes.
constexpr std::uint32_t kErrorFilenameExcedRange = 206;

bool Stop(std::intptr_t context, std::uint32_t error) {
    if (context != 0) {
        reinterpret_cast<ExtractionState*>(context)->error = error;
    }
    return false;
}

// Makes "<current directory>\<directory>" with all missing parents. Nothing is checked: a folder that exists
// already (the common case) or can't be made leaves the decision to the file's creation.
void CreateFolders(Platform& platform, const char16_t* directory, std::size_t directoryLength) {
    char16_t current[kPlatformPathCapacity] = {};
    const std::uint32_t currentLength = platform.GetCurrentDirectoryW(kPlatformPathCapacity, current);
    // Unreadable current directory: joining an empty base would name a folder at the drive's root.
    if (currentLength == 0 || currentLength >= kPlatformPathCapacity) {
        return;
    }
    char16_t folder[kPlatformPathCapacity + 1 + kPlatformPathCapacity] = {};
    std::memcpy(folder, current, currentLength * sizeof(char16_t));
    folder[currentLength] = u'\\';
    std::memcpy(folder + currentLength + 1, directory, directoryLength * sizeof(char16_t));
    // No attributes of its own: the folder inherits the work directory's owner-only entries.
    (void)platform.SHCreateDirectoryExW(nullptr, folder, nullptr);
}

} // namespace

std::size_t WidenBytes(const char* text, char16_t* out, std::size_t capacity) {
    if (capacity == 0) {
        return 0;
    }
    std::size_t length = 0;
    while (text[length] != 0) {
        if (length + 1 >= capacity) {
            out[0] = 0;
            return 0;
        }
        out[length] = static_cast<char16_t>(static_cast<unsigned char>(text[length]));
        ++length;
    }
    out[length] = 0;
    return length;
}

std::size_t DirectoryPart(Platform& platform, const char16_t* name, char16_t* out, std::size_t capacity) {
    if (capacity == 0) {
        return 0;
    }
    const std::size_t length = TextLength(name);
    if (length >= capacity) {
        out[0] = 0;
        return 0;
    }
    std::memcpy(out, name, (length + 1) * sizeof(char16_t));
    // False only when nothing was removed; the copy then stands as it is.
    (void)platform.PathRemoveFileSpecW(out);
    return TextLength(out);
}

bool ExtractRecord(Platform& platform, ModuleHandle module, std::uint16_t type, std::uint16_t id,
                   std::intptr_t context) {
    const ResourceHandle resource = platform.FindResourceW(module, id, type);
    if (resource == nullptr) {
        return true;
    }
    const ResourceDataHandle loaded = platform.LoadResource(module, resource);
    if (loaded == nullptr) {
        return true;
    }
    const void* address = platform.LockResource(loaded);
    if (address == nullptr) {
        return true;
    }
    const std::uint32_t size = platform.SizeofResource(module, resource);
    const PayloadRecordView record = ReadPayloadRecord(static_cast<const std::uint8_t*>(address), size);
    if (record.kind == PayloadRecordKind::NotARecord) {
        return true;
    }
    if (record.kind == PayloadRecordKind::Malformed) {
        return Stop(context, Value(kErrorInvalidData));
    }
    // Every path made here stays within the platform's 259 characters, also where the platform would make a
    // longer one (Wine): the shell cannot delete a longer path with the tree afterwards.
    if (context != 0) {
        const std::size_t base = reinterpret_cast<const ExtractionState*>(context)->workDirectoryLength;
        if (base != 0 && base + 1 + record.nameLength > kPlatformPathCapacity - 1) {
            return Stop(context, kErrorFilenameExcedRange);
        }
    }

    char name[kPayloadNameBufferSize] = {};
    std::memcpy(name, record.name, record.nameLength);
    name[record.nameLength] = 0;

    char16_t wideName[kPayloadNameBufferSize];
    (void)WidenBytes(name, wideName, kPayloadNameBufferSize);
    char16_t directory[kPayloadNameBufferSize];
    const std::size_t directoryLength = DirectoryPart(platform, wideName, directory, kPayloadNameBufferSize);
    if (directoryLength != 0) {
        CreateFolders(platform, directory, directoryLength);
    }

    UniqueFile file(platform, platform.CreateFileA(name, win32::kGenericWrite, 0, win32::kCreateAlways,
                                                   win32::kFileAttributeNormal));
    if (file.IsEmpty()) {
        return Stop(context, Value(FailureFromLastError(platform)));
    }
    // One write straight from the resource; a write that reports success counts as complete.
    std::uint32_t written = 0;
    if (platform.WriteFile(file.Get(), record.data, record.dataSize, &written)) {
        return true;
    }
    const std::uint32_t error = Value(FailureFromLastError(platform));
    file.Close();
    // No partial file remains; whether the deletion worked does not change the result.
    (void)platform.DeleteFileA(name);
    return Stop(context, error);
}
