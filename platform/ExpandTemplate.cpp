// Message-template expansion and the capacity rule.
#include "platform/ExpandTemplate.h"

std::uint32_t ExpandTemplate(Platform& platform, const char16_t* source, const TemplateInsert* inserts,
                             std::size_t insertCount, char16_t* buffer, std::uint32_t capacity) {
    // The inserts go to FormatMessageW as an argument array, so each %n in the template picks the
    // insert at index n - 1.
    return platform.FormatMessageW(win32::kFormatMessageFromString | win32::kFormatMessageArgumentArray, source,
                                   buffer, capacity, inserts, insertCount);
}

ResultCode ComposeText(Platform& platform, const char16_t* source, const TemplateInsert* inserts,
                       std::size_t insertCount, char16_t* buffer, std::uint32_t capacity, ResultCode failure) {
    const std::uint32_t length = ExpandTemplate(platform, source, inserts, insertCount, buffer, capacity);
    // With a capacity of 260, lengths 1 to 258 succeed; 259 fits with its terminator but still
    // fails, leaving one unit spare beyond the terminator.
    if (length == 0 || length > capacity - 2) {
        return failure;
    }
    return kSuccess;
}
