/* The stamping library's face for the edge worker, built into one WebAssembly module with the library itself. The
   worker writes a call's inputs into the module's own buffers, calls one of these functions and reads its results
   from one array of numbers, all in one synchronous step: many requests share the module, and any of them may run
   between two of another's steps, so no call relies on what an earlier call left here. Nothing is allocated, and
   every buffer is a static array, so that the module's memory is the same whatever it served. A call's results hold
   until the next call: the worker copies what it keeps before it returns to its event loop. */
#include <stddef.h>
#include <stdint.h>

#include "stamping/Stamping.h"

/* The longest query taken, in bytes; a longer one is the worker's 414. */
#define EDGE_QUERY_CAPACITY 16384u

static uint8_t edge_head[ZELVOR_STAMP_HEAD_SIZE];
static uint8_t edge_table_bytes[ZELVOR_STAMP_TABLE_LIMIT];
static char edge_query[EDGE_QUERY_CAPACITY];
/* A decoded value is never longer than its encoding, and the bytes to stamp never longer than the decoded text. */
static char edge_decoded[EDGE_QUERY_CAPACITY];
static char edge_text[EDGE_QUERY_CAPACITY];
static uint8_t edge_tail[ZELVOR_STAMP_TAIL_CAPACITY(EDGE_QUERY_CAPACITY)];
static uint8_t edge_stamped_head[ZELVOR_STAMP_HEAD_SIZE];
static ZelvorStampPlan edge_plan;
static ZelvorStampPiece edge_pieces[ZELVOR_STAMP_MAX_PIECES];

/* The results of the last call, as numbers a JavaScript caller reads without BigInt (every offset and size here is
   below 2^53). Their meaning is per function; the EDGE_* indices name them. */
#define EDGE_RESULT_COUNT (8u + 3u * ZELVOR_STAMP_MAX_PIECES)
static double edge_results[EDGE_RESULT_COUNT];

/* zelvor_edge_find_table */
enum {
    EDGE_TABLE_OFFSET = 0,
    EDGE_TABLE_SIZE = 1,
    EDGE_HEADER_FIELDS_END = 2,
    EDGE_CHECKSUM = 3,
    EDGE_DIRECTORY_SIZE = 4,
};
/* zelvor_edge_take_tag */
enum {
    EDGE_TEXT_LENGTH = 0,
    EDGE_FAULT_POSITION = 1,  /* the refused character's place, or the bad escape's byte */
    EDGE_FAULT_CHARACTER = 2, /* the refused character (a code point, or a byte of text that is not UTF-8) */
    EDGE_FAULT_KIND = 3,      /* 0: none, 1: the query, 2: an escape, 3: a character */
};
/* zelvor_edge_plan: the stamped file's size, the length of the stamped head, the pieces after it, then three numbers
   per piece: its offset in the signed file (a copied piece) or -1 (changed bytes), its length, and the address of its
   bytes in this module's memory (changed bytes) or 0. */
enum {
    EDGE_OUTPUT_SIZE = 0,
    EDGE_HEAD_LENGTH = 1,
    EDGE_PIECE_COUNT = 2,
    EDGE_PIECES = 8,
};

uint8_t* zelvor_edge_head(void) { return edge_head; }

uint8_t* zelvor_edge_table(void) { return edge_table_bytes; }

char* zelvor_edge_query(void) { return edge_query; }

uint32_t zelvor_edge_query_capacity(void) { return EDGE_QUERY_CAPACITY; }

uint8_t* zelvor_edge_stamped_head(void) { return edge_stamped_head; }

char* zelvor_edge_text(void) { return edge_text; }

double* zelvor_edge_results(void) { return edge_results; }

const char* zelvor_edge_status_text(int status) { return zelvor_status_text(status); }

int zelvor_edge_code_page_known(uint32_t codePage) { return codePage == 0 || zelvor_code_page_known(codePage); }

static ZelvorStatus find_table(uint32_t headLength, double fileSize, ZelvorCertificateTable* table) {
    if (headLength > ZELVOR_STAMP_HEAD_SIZE || !(fileSize >= 0) || fileSize > 9007199254740992.0) {
        return ZELVOR_STAMP_BAD_ARGUMENT;
    }
    return zelvor_stamp_find_table(edge_head, headLength, (uint64_t)fileSize, table);
}

/* Finds the certificate table of the file whose first `headLength` bytes are in the head buffer: where the worker
   reads the table's bytes (EDGE_TABLE_SIZE of them, from EDGE_TABLE_OFFSET), and the fields its digest names. */
int zelvor_edge_find_table(uint32_t headLength, double fileSize) {
    ZelvorCertificateTable table;
    ZelvorStatus status = find_table(headLength, fileSize, &table);
    if (status != ZELVOR_OK) {
        return status;
    }
    edge_results[EDGE_TABLE_OFFSET] = (double)table.offset;
    edge_results[EDGE_TABLE_SIZE] = (double)table.size;
    edge_results[EDGE_HEADER_FIELDS_END] = (double)zelvor_stamp_header_fields_end(&table);
    edge_results[EDGE_CHECKSUM] = (double)table.checksum;
    edge_results[EDGE_DIRECTORY_SIZE] = (double)table.directorySize;
    return ZELVOR_OK;
}

/* The tag of the query in the query buffer (`queryLength` bytes, without the '?'), as the nginx module takes it: the
   argument named exactly "tag", named once, decoded as a form sends it, then checked for machines of `codePage`.
   ZELVOR_OK with EDGE_TEXT_LENGTH 0 when there is no tag or an empty one; otherwise the bytes to stamp are in the
   text buffer. A refusal's place is in EDGE_FAULT_*. */
int zelvor_edge_take_tag(uint32_t queryLength, uint32_t codePage) {
    const char* value = NULL;
    size_t valueLength = 0;
    size_t decodedLength = 0;
    size_t badOffset = 0;
    size_t textLength = 0;
    int found = 0;
    edge_results[EDGE_TEXT_LENGTH] = 0;
    edge_results[EDGE_FAULT_POSITION] = 0;
    edge_results[EDGE_FAULT_CHARACTER] = 0;
    edge_results[EDGE_FAULT_KIND] = 0;
    if (queryLength > EDGE_QUERY_CAPACITY) {
        return ZELVOR_STAMP_BAD_ARGUMENT;
    }
    ZelvorStatus status = zelvor_query_argument(edge_query, queryLength, "tag", 3, &value, &valueLength, &found);
    if (status != ZELVOR_OK) {
        edge_results[EDGE_FAULT_KIND] = 1;
        return status;
    }
    if (!found) {
        return ZELVOR_OK;
    }
    status = zelvor_form_decode(value, valueLength, edge_decoded, &decodedLength, &badOffset);
    if (status != ZELVOR_OK) {
        edge_results[EDGE_FAULT_KIND] = 2;
        edge_results[EDGE_FAULT_POSITION] = (double)badOffset;
        return status;
    }
    if (decodedLength == 0) {
        return ZELVOR_OK;
    }
    ZelvorTagVerdict verdict =
        zelvor_check_tag_text(edge_decoded, decodedLength, codePage, edge_text, sizeof edge_text, &textLength);
    if (verdict.status != ZELVOR_OK) {
        edge_results[EDGE_FAULT_KIND] = 3;
        edge_results[EDGE_FAULT_POSITION] = (double)verdict.position;
        edge_results[EDGE_FAULT_CHARACTER] = (double)verdict.character;
        return verdict.status;
    }
    edge_results[EDGE_TEXT_LENGTH] = (double)textLength;
    return ZELVOR_OK;
}

/* Plans stamping the `textLength` bytes in the text buffer (a text zelvor_edge_take_tag accepted) into the file of
   `fileSize` bytes whose first `headLength` bytes are in the head buffer and whose certificate table (`tableLength`
   bytes) is in the table buffer: the stamped head (its first bytes through the last header field stamping changes) in
   the stamped-head buffer, then the plan's pieces after it. Every input is the caller's of this call. */
int zelvor_edge_plan(uint32_t headLength, double fileSize, uint32_t tableLength, uint32_t textLength) {
    ZelvorCertificateTable table;
    ZelvorStatus status = find_table(headLength, fileSize, &table);
    if (status != ZELVOR_OK) {
        return status;
    }
    if (table.size != tableLength || textLength > sizeof edge_text) {
        return ZELVOR_STAMP_BAD_ARGUMENT;
    }
    status =
        zelvor_stamp_plan(&table, edge_table_bytes, edge_text, textLength, edge_tail, sizeof edge_tail, &edge_plan);
    if (status != ZELVOR_OK) {
        return status;
    }
    const uint64_t headEnd = zelvor_stamp_header_fields_end(&table);
    status = zelvor_stamp_head(&edge_plan, edge_head, (size_t)headEnd, edge_stamped_head);
    if (status != ZELVOR_OK) {
        return status;
    }
    const size_t count = zelvor_stamp_pieces_from(&edge_plan, headEnd, edge_pieces);
    edge_results[EDGE_OUTPUT_SIZE] = (double)edge_plan.outputSize;
    edge_results[EDGE_HEAD_LENGTH] = (double)headEnd;
    edge_results[EDGE_PIECE_COUNT] = (double)count;
    for (size_t i = 0; i < count; ++i) {
        double* piece = edge_results + EDGE_PIECES + 3 * i;
        const int changed = edge_pieces[i].bytes != NULL;
        piece[0] = changed ? -1.0 : (double)edge_pieces[i].sourceOffset;
        piece[1] = (double)edge_pieces[i].length;
        piece[2] = changed ? (double)(uintptr_t)edge_pieces[i].bytes : 0.0;
    }
    return ZELVOR_OK;
}
