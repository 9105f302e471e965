/* The stamping plan: which bytes of a signed PE file change when an install tag is stamped, and which are copied
   unchanged. Plain C structs and functions, so that a C program (a web server module) can use it; no allocation. */
#ifndef ZELVOR_PE_STAMP_PLAN_H
#define ZELVOR_PE_STAMP_PLAN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The file's first bytes that hold every header stamping reads: a caller reads min(file size, this) bytes. */
#define ZELVOR_STAMP_HEAD_SIZE 65536u
/* The certificate table is read whole into memory; a larger one is refused. */
#define ZELVOR_STAMP_TABLE_LIMIT (16u << 20)
/* The longest tag text, in bytes. */
#define ZELVOR_STAMP_TEXT_LIMIT 65535u
/* Room for the bytes that follow the kept part of the file: the tag (at most 8 + text) and its padding (at most 7). */
#define ZELVOR_STAMP_TAIL_CAPACITY(textLength) ((size_t)(textLength) + 16u)
/* At most this many pieces: the unchanged ranges and the changed bytes between them. */
#define ZELVOR_STAMP_MAX_PIECES 10u

/* 0 on success; every other value is a refusal, which the stamping library's zelvor_status_text() describes in one
   line (stamping/Stamping.h). */
typedef int ZelvorStampStatus;
#define ZELVOR_STAMP_OK 0
/* The refusals, for callers that tell them apart. */
#define ZELVOR_STAMP_BAD_ARGUMENT 1      /* a null pointer, a head larger than the file, a tail too small */
#define ZELVOR_STAMP_NOT_PE 2            /* no MZ and PE headers with a PE32 or PE32+ security directory */
#define ZELVOR_STAMP_NOT_SIGNED 3        /* the security directory is empty */
#define ZELVOR_STAMP_TABLE_NOT_AT_END 4  /* the certificate table does not end the file */
#define ZELVOR_STAMP_TABLE_IN_HEADERS 5  /* the table begins before the headers end */
#define ZELVOR_STAMP_TABLE_IN_SECTION 6  /* the table overlaps a section's file data, or one past the file's end */
#define ZELVOR_STAMP_TABLE_NOT_ALIGNED 7 /* the table's size is not a multiple of 8 */
#define ZELVOR_STAMP_TABLE_TOO_LARGE 8   /* the table exceeds ZELVOR_STAMP_TABLE_LIMIT */
#define ZELVOR_STAMP_NOT_DER_SEQUENCE 9  /* the first entry holds no 0x30 0x82 signature */
#define ZELVOR_STAMP_BAD_ENTRY_LENGTH 10 /* dwLength does not cover the signature, or exceeds the table */
#define ZELVOR_STAMP_UNEXPECTED_DATA 11  /* after the signature: more than zero padding and one tag */
#define ZELVOR_STAMP_TEXT_TOO_LONG 12    /* more than ZELVOR_STAMP_TEXT_LIMIT bytes */
#define ZELVOR_STAMP_BAD_CHECKSUM 13     /* the CheckSum is neither 0 (none: it stays 0) nor any file's sum */
#define ZELVOR_STAMP_OUTPUT_TOO_LARGE 14 /* the stamped file would exceed 2 GiB - 1 bytes, past the stub's reader */

/* The largest stamped file: the stub reads its own file's size as a signed 32-bit count. */
#define ZELVOR_STAMP_OUTPUT_LIMIT 0x7FFFFFFFu

/* Where the certificate table lies and what stamping needs of the headers; filled from the file's first bytes. */
typedef struct ZelvorCertificateTable {
    uint64_t fileSize;
    uint64_t offset;             /* C: the table's file offset; the table ends the file */
    uint64_t size;               /* bytes a caller reads at `offset` and passes to zelvor_stamp_plan() */
    uint64_t checksumField;      /* file offset of the optional header's CheckSum */
    uint64_t directorySizeField; /* file offset of the security directory's size */
    uint32_t checksum;           /* the CheckSum the file holds */
    uint32_t directorySize;      /* the size the security directory holds */
} ZelvorCertificateTable;

/* One piece of the stamped file, in file order: `length` bytes copied from the signed file at `sourceOffset`
   (bytes == NULL), or the `length` bytes at `bytes` (the changed bytes, which live in the plan or in the caller's
   tail buffer). The pieces cover the stamped file from offset 0 without gaps. */
typedef struct ZelvorStampPiece {
    uint64_t sourceOffset;
    uint64_t length;
    const uint8_t* bytes;
} ZelvorStampPiece;

typedef struct ZelvorStampPlan {
    uint64_t outputSize; /* the stamped file's size */
    uint64_t tagOffset;  /* T: where the tag begins in the stamped file */
    uint32_t tableSize;  /* the certificate table's new size */
    uint32_t checksum;   /* the stamped file's CheckSum, updated from the old one and the changed words alone */
    size_t pieceCount;
    ZelvorStampPiece pieces[ZELVOR_STAMP_MAX_PIECES];
    uint8_t fields[3][4]; /* the new CheckSum, directory size and entry length, little-endian: pieces point here */
} ZelvorStampPlan;

/* Finds the certificate table of a signed PE32 or PE32+ file from its first `headSize` bytes and its size.
   Refuses what stamping cannot serve: no PE headers, not signed, a table that does not end the file, that overlaps
   the headers or a section's data, whose size is not a multiple of 8, or that exceeds ZELVOR_STAMP_TABLE_LIMIT. */
ZelvorStampStatus zelvor_stamp_find_table(const uint8_t* head, size_t headSize, uint64_t fileSize,
                                          ZelvorCertificateTable* table);

/* Plans stamping `text` (`textLength` bytes, already checked as a tag text) into the file whose table was found,
   given the table's bytes. Writes the tag and its padding into `tail` (capacity ZELVOR_STAMP_TAIL_CAPACITY of the
   text's length at least). The plan points into itself and into `tail`: copy neither while it is used. */
ZelvorStampStatus zelvor_stamp_plan(const ZelvorCertificateTable* table, const uint8_t* tableBytes, const char* text,
                                    size_t textLength, uint8_t* tail, size_t tailCapacity, ZelvorStampPlan* plan);

#ifdef __cplusplus
}
#endif

#endif
