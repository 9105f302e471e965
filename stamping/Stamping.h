/* The stamping library's C face, for every host that stamps: the tools, the nginx module, a WebAssembly build at a
   CDN's edge. It allocates nothing and throws nothing: buffers are the caller's, results are status codes. Its code
   needs no C library beyond memcpy, memmove, memset and memcmp. */
#ifndef ZELVOR_STAMPING_STAMPING_H
#define ZELVOR_STAMPING_STAMPING_H

#include <stddef.h>
#include <stdint.h>

#include "pe/StampPlan.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses: one type, one text each ---------------------------------------------------------------------- */

/* 0 on success. 1 to 14 are the stamping plan's refusals (ZELVOR_STAMP_* in pe/StampPlan.h); from
   ZELVOR_TAG_FAULTS on, a tag text's refusals (ZELVOR_TAG_FAULTS + the rule's fault, tagrule/TagRule.h); then the
   query's and the file's. */
typedef int ZelvorStatus;
#define ZELVOR_OK 0
#define ZELVOR_TAG_FAULTS 32
#define ZELVOR_TAG_QUOTE 33
#define ZELVOR_TAG_CONTROL_CHARACTER 34
#define ZELVOR_TAG_SWITCH 35
#define ZELVOR_TAG_TRAILING_BACKSLASH 36
#define ZELVOR_TAG_NOT_IN_CODE_PAGE 37
#define ZELVOR_TAG_TOO_LONG 38
#define ZELVOR_TAG_NOT_UTF8 39
#define ZELVOR_TAG_UNKNOWN_CODE_PAGE 40
#define ZELVOR_TAG_NO_ROOM 41
#define ZELVOR_TAG_BAD_ESCAPE 42
#define ZELVOR_QUERY_REPEATED_TAG 48   /* the query names the tag argument more than once, in any letter case */
#define ZELVOR_QUERY_TAG_MISSPELLED 49 /* the query names it only in another letter case ("TAG", "Tag") */
#define ZELVOR_FILE_ERROR 64           /* a file cannot be read or written (the caller says which and why) */

/* One line for a status, for messages, logs and HTTP reasons; "unknown status" for any other value. */
const char* zelvor_status_text(ZelvorStatus status);

/* ---- Code pages --------------------------------------------------------------------------------------------- */

/* The system ANSI code pages a tag may be stamped for, ascending: 874, 932, 936, 949, 950, 1250 to 1258. */
#define ZELVOR_CODE_PAGE_COUNT 14
extern const unsigned zelvor_code_pages[ZELVOR_CODE_PAGE_COUNT];

/* 1 when `codePage` is one of zelvor_code_pages, else 0. */
int zelvor_code_page_known(unsigned codePage);

/* Whether `codePage` holds the UTF-16 unit `unit` (U+0080 to U+FFFF) exactly, as Windows converts it: to the code
   page without a best fit or default character, and back to the same unit. Writes its bytes (1, or 2 for a
   double-byte code page's character) to `bytes` and returns their count; 0 when it is not held (or the code page is
   unknown). */
size_t zelvor_code_page_encode(unsigned codePage, uint16_t unit, uint8_t bytes[2]);

/* ---- The tag's text ----------------------------------------------------------------------------------------- */

/* The verdict on a text: status ZELVOR_OK when it may be stamped; otherwise the refusal, the refused character (a
   Unicode code point, or the byte for a text that is not UTF-8) and its position (in characters of the decoded
   text). */
typedef struct ZelvorTagVerdict {
    ZelvorStatus status;
    size_t position;
    uint32_t character;
} ZelvorTagVerdict;

/* Checks `text` (`textLength` bytes of UTF-8: as typed on a command line, or as decoded from a URL) as the stub
   would check it once stamped and read on a machine whose ANSI code page is `codePage` (0: printable ASCII only):
   decoded after "{ESC}" as the stub decodes, then the tag rule with the length limit of the children's lines. On
   success writes the bytes to stamp (the text in that code page) to `out` and their count to `*outLength`; `out`
   needs `textLength` bytes at most. */
ZelvorTagVerdict zelvor_check_tag_text(const char* text, size_t textLength, unsigned codePage, char* out,
                                       size_t outCapacity, size_t* outLength);

/* ---- A tag in a URL ------------------------------------------------------------------------------------------ */

/* Finds the argument named `name` (compared with case) in a URL's query string (`query`, without the '?'): its raw
   value in [*value, *value + *valueLength). ZELVOR_OK with *found 1 when named once; ZELVOR_OK with *found 0 when
   not named at all; ZELVOR_QUERY_REPEATED_TAG when any argument's name equals `name` in any letter case more than
   once; ZELVOR_QUERY_TAG_MISSPELLED when it is named only in another letter case. An argument's name is not
   decoded: "%74ag" names no tag. */
ZelvorStatus zelvor_query_argument(const char* query, size_t queryLength, const char* name, size_t nameLength,
                                   const char** value, size_t* valueLength, int* found);

/* Decodes a query argument's value as a form submits it: "%XX" is the byte XX and '+' a space. `out` needs
   `length` bytes. ZELVOR_TAG_BAD_ESCAPE with *badOffset at a '%' not followed by two hexadecimal digits. */
ZelvorStatus zelvor_form_decode(const char* text, size_t length, char* out, size_t* outLength, size_t* badOffset);

/* ---- A stamped response -------------------------------------------------------------------------------------- */

/* Where the first of the plan's pieces that does not lie at its own offset of the signed file begins: before it the
   stamped file is the signed file's bytes with the plan's changed bytes over some of them (the stamped file's size
   when no piece moves, as the plan writes the tag where an old one lay). */
uint64_t zelvor_stamp_unmoved_end(const ZelvorStampPlan* plan);

/* Writes the stamped file's first `length` bytes to `out`, from the signed file's first bytes at `head` (`length`
   of them, or all the signed file has where the stamped file is longer) and the plan's changed bytes. `length` is at
   most zelvor_stamp_unmoved_end(plan). */
ZelvorStatus zelvor_stamp_head(const ZelvorStampPlan* plan, const uint8_t* head, size_t length, uint8_t* out);

/* The plan's pieces from offset `from` of the stamped file on, the first one cut at `from`: at most
   ZELVOR_STAMP_MAX_PIECES written to `pieces`; returns their count. A server sends `from` bytes it made with
   zelvor_stamp_head and then these. */
size_t zelvor_stamp_pieces_from(const ZelvorStampPlan* plan, uint64_t from, ZelvorStampPiece* pieces);

/* The last field stamping changes in the signed file's headers (the certificate directory's size) ends here: a
   response sends the stamped bytes before it as one memory piece (zelvor_stamp_head) and the rest as the plan's
   pieces from it on. The file's first ZELVOR_STAMP_HEAD_SIZE bytes hold it. */
uint64_t zelvor_stamp_header_fields_end(const ZelvorCertificateTable* table);

#ifdef __cplusplus
}
#endif

#endif
