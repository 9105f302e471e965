// The one text of each status of the stamping library.
#include <cstddef>
#include <cstdint>
#include "stamping/Stamping.h"
#include "tagrule/TagRule.h"

// Each tag status is ZELVOR_TAG_FAULTS plus a TagTextFault value, which is how StatusOf in
// TagText.cpp maps a fault to its status. This check keeps that whole range below
// ZELVOR_QUERY_REPEATED_TAG, so a tag status never collides with a query status.
static_assert(ZELVOR_TAG_FAULTS + kTagTextFaultCount <= ZELVOR_QUERY_REPEATED_TAG, "the tag's statuses in their range");
// These two spot checks tie particular status names to particular fault values. If TagTextFault is
// reordered, or the statuses are renumbered, the build fails instead of a fault being reported
// under another fault's text.
static_assert(ZELVOR_TAG_BAD_ESCAPE == ZELVOR_TAG_FAULTS + static_cast<int>(TagTextFault::kBadEscape),
              "a tag's status is its fault's value past ZELVOR_TAG_FAULTS");
static_assert(ZELVOR_TAG_QUOTE == ZELVOR_TAG_FAULTS + static_cast<int>(TagTextFault::kQuote),
              "a tag's status is its fault's value past ZELVOR_TAG_FAULTS");

// Every case returns a string literal, so the pointer stays valid for the whole run and must not
// be freed. Any value outside the listed cases, including an integer cast to ZelvorStatus, gets
// "unknown status" and never null.
extern "C" const char* zelvor_status_text(ZelvorStatus status) {
    switch (status) {
    // zelvor_check_tag_text also returns ZELVOR_OK when the text passes, so this one text serves
    // both the stamp and the tag check.
    case ZELVOR_OK:
        return "stamped";
    case ZELVOR_STAMP_BAD_ARGUMENT:
        return "the stamping plan was called with missing or inconsistent arguments";
    case ZELVOR_STAMP_NOT_PE:
        return "not a PE32 or PE32+ file (MZ and PE headers, an optional header with a security directory entry)";
    case ZELVOR_STAMP_NOT_SIGNED:
        return "not signed (no certificate table): sign it first, then stamp";
    case ZELVOR_STAMP_TABLE_NOT_AT_END:
        return "the certificate table does not end at the end of the file";
    case ZELVOR_STAMP_TABLE_IN_HEADERS:
        return "the PE headers (optional header and section table) run into the certificate table";
    case ZELVOR_STAMP_TABLE_IN_SECTION:
        return "the certificate table overlaps a section's data in the file";
    case ZELVOR_STAMP_TABLE_NOT_ALIGNED:
        return "the certificate table's size is not a multiple of 8";
    case ZELVOR_STAMP_TABLE_TOO_LARGE:
        return "the certificate table is larger than 16 MiB";
    case ZELVOR_STAMP_NOT_DER_SEQUENCE:
        return "the first certificate entry does not begin with a DER SEQUENCE with a two-byte length (0x30 0x82)";
    case ZELVOR_STAMP_BAD_ENTRY_LENGTH:
        return "the certificate entry's length does not cover its signature or exceeds the certificate table";
    case ZELVOR_STAMP_UNEXPECTED_DATA:
        return "the certificate table holds data after the signature that is neither zero padding nor an install tag";
    case ZELVOR_STAMP_TEXT_TOO_LONG:
        return "the text has more than 65535 bytes";
    case ZELVOR_STAMP_BAD_CHECKSUM:
        return "the file's CheckSum cannot be the checksum of a file of its size (neither 0 nor a true checksum)";
    case ZELVOR_STAMP_OUTPUT_TOO_LARGE:
        return "the stamped file would be larger than 2147483647 bytes, which the installer cannot read";
    // From here down to ZELVOR_TAG_BAD_ESCAPE, the texts are phrases naming what a tag text holds,
    // not whole sentences. They match a ZelvorTagVerdict, whose position and character fields
    // point at the offending character.
    case ZELVOR_TAG_QUOTE:
        return "a double quote, which would break the quoting of the setup's command line";
    case ZELVOR_TAG_CONTROL_CHARACTER:
        return "a control character (below 0x20, or 0x7F)";
    case ZELVOR_TAG_SWITCH:
        return "a word beginning with '-' or '/', which the setup would take as a switch";
    case ZELVOR_TAG_TRAILING_BACKSLASH:
        return "a backslash at the end, which would take the space after it in a child's command line";
    case ZELVOR_TAG_NOT_IN_CODE_PAGE:
        return "a character the ANSI code page does not hold exactly, which a child reading its command line in that "
               "code page would get as a best fit";
    case ZELVOR_TAG_TOO_LONG:
        return "more characters than the children's command lines have room for";
    case ZELVOR_TAG_NOT_UTF8:
        return "bytes that are not UTF-8";
    case ZELVOR_TAG_UNKNOWN_CODE_PAGE:
        return "a code page that is no system's ANSI code page";
    case ZELVOR_TAG_NO_ROOM:
        return "more bytes than the output buffer holds";
    case ZELVOR_TAG_BAD_ESCAPE:
        return "'%' not followed by two hexadecimal digits";
    // The query statuses lie above the tag range, as the static_assert at the top requires.
    case ZELVOR_QUERY_REPEATED_TAG:
        return "the query names the tag more than once (in some letter case)";
    case ZELVOR_QUERY_TAG_MISSPELLED:
        return "the query names the tag in another letter case";
    case ZELVOR_FILE_ERROR:
        return "a file cannot be read or written";
    // Unlisted values, for example a status added to the header without a case here, fall through
    // to this text.
    default:
        return "unknown status";
    }
}
