// The stamping plan executed into a file.
#include "stamping/StampToFile.h"

bool StampToFile(const ZelvorStampPlan& plan, std::uint64_t inputSize, StampOutput& output) {
    std::uint64_t unmoved = zelvor_stamp_unmoved_end(&plan);
    // When the stamped file is longer, the unmoved end passes the signed file's end, and the copy
    // cannot read beyond it.
    unmoved = unmoved < inputSize ? unmoved : inputSize;
    // Rounds down to a whole block: 200000 gives 196608.
    const std::uint64_t prefix = unmoved / kShareableBlock * kShareableBlock;
    if (prefix > 0 && !output.CopyFrom(0, prefix)) {
        return false;
    }
    // The changed fields inside the prefix, over the copy.
    std::uint64_t at = 0;
    // Source pieces inside the prefix already match the copy, so only memory pieces are written
    // over it.
    for (std::size_t i = 0; i < plan.pieceCount && at < prefix; ++i) {
        const ZelvorStampPiece& piece = plan.pieces[i];
        if (piece.bytes != nullptr) {
            const std::uint64_t inside = piece.length < prefix - at ? piece.length : prefix - at;
            if (!output.WriteAt(at, piece.bytes, static_cast<std::size_t>(inside))) {
                return false;
            }
        }
        at += piece.length;
    }
    ZelvorStampPiece rest[ZELVOR_STAMP_MAX_PIECES];
    // Everything from the prefix on is appended, the first piece cut at it.
    const std::size_t count = zelvor_stamp_pieces_from(&plan, prefix, rest);
    for (std::size_t i = 0; i < count; ++i) {
        const bool written = rest[i].bytes != nullptr
                                 ? output.Write(rest[i].bytes, static_cast<std::size_t>(rest[i].length))
                                 : output.CopyFrom(rest[i].sourceOffset, rest[i].length);
        if (!written) {
            return false;
        }
    }
    return true;
}
