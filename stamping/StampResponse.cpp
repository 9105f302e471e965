// The stamping plan laid out for a sender: the stamped bytes of the headers from a copy of the signed file's first
// bytes, then the plan's pieces after them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stamping/Stamping.h"

// Sums piece lengths until a piece read from the signed file lies elsewhere than its stamped
// offset; memory pieces never stop it. Example: source 0+1000, memory 8 bytes, source from 1008
// gives 1508; if the third came from 2000 it gives 1008.
extern "C" uint64_t zelvor_stamp_unmoved_end(const ZelvorStampPlan* plan) {
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < plan->pieceCount; ++i) {
        const ZelvorStampPiece& piece = plan->pieces[i];
        if (piece.bytes == nullptr && piece.sourceOffset != at) {
            break;
        }
        at += piece.length;
    }
    return at;
}

extern "C" ZelvorStatus zelvor_stamp_head(const ZelvorStampPlan* plan, const uint8_t* head, size_t length,
                                          uint8_t* out) {
    // Past the unmoved end, head + at no longer holds what a source piece copies, so longer heads
    // are refused.
    if (plan == nullptr || (length > 0 && (head == nullptr || out == nullptr)) ||
        length > zelvor_stamp_unmoved_end(plan)) {
        return ZELVOR_STAMP_BAD_ARGUMENT;
    }
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < plan->pieceCount && at < length; ++i) {
        const ZelvorStampPiece& piece = plan->pieces[i];
        // The piece crossing `length` is cut there; `at` still takes its full length, which ends
        // the loop.
        const auto count = static_cast<std::size_t>(piece.length < length - at ? piece.length : length - at);
        // A source piece before the unmoved end starts at its own offset, so the head's bytes at
        // `at` are its bytes.
        std::memcpy(out + at, piece.bytes != nullptr ? piece.bytes : head + at, count);
        at += piece.length;
    }
    return ZELVOR_OK;
}

extern "C" size_t zelvor_stamp_pieces_from(const ZelvorStampPlan* plan, uint64_t from, ZelvorStampPiece* pieces) {
    std::size_t count = 0;
    std::uint64_t at = 0; // the piece's offset in the stamped file
    for (std::size_t i = 0; i < plan->pieceCount; ++i) {
        const ZelvorStampPiece& piece = plan->pieces[i];
        const std::uint64_t begin = at;
        at += piece.length;
        if (at <= from) {
            continue;
        }
        // Only the piece straddling `from` gets a nonzero skip: a piece at 1000 of 500 bytes with
        // `from` 1200 skips 200, keeping 300 from sourceOffset + 200.
        const std::uint64_t skip = from > begin ? from - begin : 0;
        ZelvorStampPiece& cut = pieces[count++];
        cut.sourceOffset = piece.bytes != nullptr ? 0 : piece.sourceOffset + skip;
        cut.length = piece.length - skip;
        cut.bytes = piece.bytes != nullptr ? piece.bytes + skip : nullptr;
    }
    return count;
}

extern "C" uint64_t zelvor_stamp_header_fields_end(const ZelvorCertificateTable* table) {
    // The directory-size field is four bytes long.
    return table->directorySizeField + 4;
}
