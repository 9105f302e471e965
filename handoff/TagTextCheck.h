/* The install tag's text as a stamper must check it: the same refusals the stub applies to the tag it reads, for the
   code page of the machines the download is for. Plain C, so that a C program (a web server module) can use it. */
#ifndef ZELVOR_HANDOFF_TAG_TEXT_CHECK_H
#define ZELVOR_HANDOFF_TAG_TEXT_CHECK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The verdict on a text: fault 0 when it may be stamped; otherwise the fault, the refused character (a Unicode code
   point, or the byte for a text that is not UTF-8) and its position (in characters of the decoded text). */
typedef struct ZelvorTagTextVerdict {
    int fault;
    size_t position;
    uint32_t character;
} ZelvorTagTextVerdict;

/* Checks `text` (`textLength` bytes of UTF-8: as typed on a command line, or as decoded from a URL) as the stub would
   check it once stamped and read on a machine whose ANSI code page is `codePage` (0: printable ASCII only): decoding
   after "{ESC}" as the stub decodes, then its refusals (a quote, a control character, a word beginning with '-' or
   '/', a trailing backslash, a character the code page does not hold exactly, a text too long for the children's
   command lines). On success writes the bytes to stamp (the text in that code page) to `out` and their count to
   `*outLength`; `out` needs `textLength` bytes at most. */
ZelvorTagTextVerdict zelvor_check_tag_text(const char* text, size_t textLength, unsigned codePage, char* out,
                                           size_t outCapacity, size_t* outLength);

/* One line for a fault, for messages and HTTP reasons. */
const char* zelvor_tag_fault_text(int fault);

#ifdef __cplusplus
}
#endif

#endif
