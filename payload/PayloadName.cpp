// The rules a payload record's name keeps.
#include "payload/PayloadName.h"

namespace {

// Folds only the ASCII letters a-z, so a byte of 0x80 or above is never changed; such bytes are
// refused before any comparison uses this.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Matches only when all `length` bytes of `text` equal `upper` after folding and `upper` ends
// exactly there: "con" with length 3 against "CON" matches, while "CONX" with length 4 fails at
// the terminator of "CON". `text` needs no terminator of its own.
bool EqualsIgnoringCase(const char* text, std::size_t length, const char* upper) {
    std::size_t i = 0;
    for (; i < length; ++i) {
        if (upper[i] == 0 || Upper(text[i]) != upper[i]) {
            return false;
        }
    }
    return upper[i] == 0;
}

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Colon and forward slash are not in this set because each has its own fault; the backslash is the
// separator, not a reserved character.
bool IsReserved(unsigned char byte) {
    return byte == '<' || byte == '>' || byte == '"' || byte == '|' || byte == '?' || byte == '*';
}

// True when the element is a dotted-or-spaced run other than "." alone.
bool IsDotsAndSpaces(const char* element, std::size_t length) {
    // "." alone is the current folder and is allowed, so ".\a.txt" passes this rule, while "..",
    // "..." and ". ." do not.
    if (length == 1 && element[0] == '.') {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (element[i] != '.' && element[i] != ' ') {
            return false;
        }
    }
    return true;
}

// Windows opens a device for these names in any folder, whatever extension follows them: the part before the
// first dot counts, with the spaces Windows trims before an extension removed.
bool IsDeviceName(const char* element, std::size_t length) {
    // Finds the length of the part before the first dot, then drops trailing spaces: for "nul
    // .txt", the dot at 4 gives base 4, the space is dropped, base 3 matches "NUL".
    std::size_t base = 0;
    while (base < length && element[base] != '.') {
        ++base;
    }
    while (base > 0 && element[base - 1] == ' ') {
        --base;
    }
    static const char* const kFixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kFixed) {
        if (EqualsIgnoringCase(element, base, device)) {
            return true;
        }
    }
    // Base 4 means three letters and one digit: "lpt1.log" matches, while "COM0" (digit 0) and
    // "COM10" (base 5) do not.
    if (base == 4 && element[3] >= '1' && element[3] <= '9') {
        return EqualsIgnoringCase(element, 3, "COM") || EqualsIgnoringCase(element, 3, "LPT");
    }
    return false;
}

// Calls `check` for each element between backslashes; true when any of them breaks it.
template <typename Check> bool AnyElement(const char* name, std::size_t length, Check check) {
    // Running `i` up to `length` itself checks the last element too; a trailing backslash
    // therefore yields an element of length 0 at the end.
    std::size_t start = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i == length || name[i] == '\\') {
            if (check(name + start, i - start)) {
                return true;
            }
            start = i + 1;
        }
    }
    return false;
}

template <typename Check> bool AnyByte(const char* name, std::size_t length, Check check) {
    for (std::size_t i = 0; i < length; ++i) {
        if (check(static_cast<unsigned char>(name[i]))) {
            return true;
        }
    }
    return false;
}

} // namespace

// The checks run in the enum's order and the first one broken is returned. Byte checks come before
// element checks, so "a\\<" reports the reserved character, not the empty element.
PayloadNameFault CheckPayloadName(const char* name, std::size_t length) {
    if (name == nullptr || length == 0) {
        return PayloadNameFault::kEmpty;
    }
    if (length > kPayloadNameMaxBytes) {
        return PayloadNameFault::kTooLong;
    }
    // WidenBytes stops at the first zero, so a zero inside would give a shorter file name than the
    // record's name length.
    if (AnyByte(name, length, [](unsigned char b) { return b == 0; })) {
        return PayloadNameFault::kZeroByte;
    }
    if (AnyByte(name, length, [](unsigned char b) { return b >= 0x80; })) {
        return PayloadNameFault::kNonAscii;
    }
    if (AnyByte(name, length, IsControl)) {
        return PayloadNameFault::kControlCharacter;
    }
    if (AnyByte(name, length, [](unsigned char b) { return b == ':'; })) {
        return PayloadNameFault::kColon;
    }
    if (AnyByte(name, length, [](unsigned char b) { return b == '/'; })) {
        return PayloadNameFault::kForwardSlash;
    }
    if (AnyByte(name, length, IsReserved)) {
        return PayloadNameFault::kReservedCharacter;
    }
    // This is checked before the element rules, so "\a" reports a leading backslash rather than an
    // empty first element; `length` is at least 1 here, so reading `name[0]` stays in range.
    if (name[0] == '\\') {
        return PayloadNameFault::kLeadingBackslash;
    }
    // Must run before the trailing-character rule below, which reads `e[n - 1]` and relies on no
    // element being empty.
    if (AnyElement(name, length, [](const char*, std::size_t n) { return n == 0; })) {
        return PayloadNameFault::kEmptyElement;
    }
    if (AnyElement(name, length, IsDotsAndSpaces)) {
        return PayloadNameFault::kDotsAndSpaces;
    }
    // "." alone is the current folder, not a name that gets trimmed.
    if (AnyElement(name, length, [](const char* e, std::size_t n) {
            return !(n == 1 && e[0] == '.') && (e[n - 1] == '.' || e[n - 1] == ' ');
        })) {
        return PayloadNameFault::kTrailingDotOrSpace;
    }
    if (AnyElement(name, length, IsDeviceName)) {
        return PayloadNameFault::kDeviceName;
    }
    return PayloadNameFault::kNone;
}

// The switch names every enumerator, so the return after it is reached only by a value outside the
// enum.
const char* DescribePayloadNameFault(PayloadNameFault fault) {
    switch (fault) {
    case PayloadNameFault::kNone:
        return "an acceptable name";
    case PayloadNameFault::kEmpty:
        return "an empty name";
    case PayloadNameFault::kTooLong:
        return "a name longer than 259 bytes";
    case PayloadNameFault::kZeroByte:
        return "a zero byte";
    case PayloadNameFault::kNonAscii:
        return "a byte outside ASCII (0x80 or above)";
    case PayloadNameFault::kControlCharacter:
        return "a control character";
    case PayloadNameFault::kColon:
        return "a colon (a drive or a stream)";
    case PayloadNameFault::kForwardSlash:
        return "a forward slash";
    case PayloadNameFault::kReservedCharacter:
        return "one of the characters < > \" | ? *";
    case PayloadNameFault::kLeadingBackslash:
        return "a leading backslash";
    case PayloadNameFault::kEmptyElement:
        return "an empty folder or file name (two backslashes in a row, or one at the end)";
    case PayloadNameFault::kDotsAndSpaces:
        return "a \"..\" element or one of dots and spaces only";
    case PayloadNameFault::kTrailingDotOrSpace:
        return "a folder or file name ending with a dot or a space";
    case PayloadNameFault::kDeviceName:
        return "a device name such as CON or LPT1";
    }
    return "an unknown fault";
}
