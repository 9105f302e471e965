// The stamping plan laid out for a sender: the stamped head from a copy of the file's first bytes, then the plan's
// pieces from any offset on, against the plan's own pieces concatenated.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "stamping/Stamping.h"
#include "tests/pe/PeFixture.h"

namespace {

// Everything one plan depends on: the input file, the certificate table found in it, the buffer
// `tail` given to zelvor_stamp_plan, and the plan itself.
struct Planned {
    Bytes input;
    ZelvorCertificateTable table{};
    std::vector<std::uint8_t> tail;
    ZelvorStampPlan plan{};
};

void Plan(Planned& p, const std::string& text) {
    // The table is found from only the first min(file size, ZELVOR_STAMP_HEAD_SIZE) bytes plus the
    // total size, as a sender holding just the file's start would call it.
    ASSERT_EQ(zelvor_stamp_find_table(p.input.data(), std::min<std::size_t>(p.input.size(), ZELVOR_STAMP_HEAD_SIZE),
                                      p.input.size(), &p.table),
              ZELVOR_STAMP_OK);
    // The tail buffer is sized by ZELVOR_STAMP_TAIL_CAPACITY for this text's length, so the plan
    // is made with exactly the room the macro promises.
    p.tail.resize(ZELVOR_STAMP_TAIL_CAPACITY(text.size()));
    // The existing table's bytes are passed from the input at the offset the table search
    // reported.
    ASSERT_EQ(zelvor_stamp_plan(&p.table, p.input.data() + p.table.offset, text.data(), text.size(), p.tail.data(),
                                p.tail.size(), &p.plan),
              ZELVOR_STAMP_OK);
}

// Rebuilds output from pieces. A piece with bytes of its own is copied from them; otherwise it
// names a range of the input by sourceOffset and length.
Bytes Concatenated(const Bytes& input, const ZelvorStampPiece* pieces, std::size_t count) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* from = pieces[i].bytes != nullptr ? pieces[i].bytes : input.data() + pieces[i].sourceOffset;
        out.insert(out.end(), from, from + pieces[i].length);
    }
    return out;
}

TEST(StampResponse, AHeadAndThePiecesFromAnyOffsetMakeTheStampedFile) {
    // Both header forms with three texts, including the empty one, so the plan works whatever size
    // the tag is.
    for (const bool pe32Plus : {false, true}) {
        for (const std::string text : {"", "a", "brand=ZLVR&lang=en"}) {
            SCOPED_TRACE(std::string(pe32Plus ? "PE32+ " : "PE32 ") + "\"" + text + "\"");
            Planned p;
            p.input = MakeSignedPe32(300, pe32Plus);
            Plan(p, text);
            const Bytes stamped = Concatenated(p.input, p.plan.pieces, p.plan.pieceCount);
            ASSERT_EQ(stamped.size(), p.plan.outputSize);
            const std::uint64_t unmoved = zelvor_stamp_unmoved_end(&p.plan);
            // The plan changes bytes where they lie and puts the tag where the old one lay: nothing moves.
            EXPECT_EQ(unmoved, stamped.size());
            const std::uint64_t fieldsEnd = zelvor_stamp_header_fields_end(&p.table);
            // The header fields the plan rewrites end 4 bytes past the directory size field, which
            // is a 32-bit field.
            EXPECT_EQ(fieldsEnd, p.table.directorySizeField + 4);
            // Every offset a sender could resume from, including the end itself, where the head
            // plus the pieces must give the whole file and no piece is left.
            for (std::uint64_t from = 0; from <= stamped.size(); ++from) {
                // The head is at most `unmoved` bytes long. Past that point, the stamped bytes up
                // to `from` are appended from the reference output, so head, middle and pieces
                // together always cover all of the file.
                Bytes response(static_cast<std::size_t>(std::min(from, unmoved)));
                ASSERT_EQ(zelvor_stamp_head(&p.plan, p.input.data(), response.size(), response.data()), ZELVOR_OK);
                if (from > unmoved) {
                    response.insert(response.end(), stamped.begin() + static_cast<std::ptrdiff_t>(unmoved),
                                    stamped.begin() + static_cast<std::ptrdiff_t>(from));
                }
                ZelvorStampPiece pieces[ZELVOR_STAMP_MAX_PIECES];
                // pieces_from writes into a fixed array of ZELVOR_STAMP_MAX_PIECES entries and
                // returns how many it used.
                const std::size_t count = zelvor_stamp_pieces_from(&p.plan, from, pieces);
                const Bytes rest = Concatenated(p.input, pieces, count);
                response.insert(response.end(), rest.begin(), rest.end());
                ASSERT_EQ(response, stamped) << "from " << from;
                // No piece may be empty, so a sender never emits a zero-length write.
                for (std::size_t i = 0; i < count; ++i) {
                    EXPECT_GT(pieces[i].length, 0u);
                }
            }
        }
    }
}

// A head one byte longer than the unmoved prefix is refused, as is a null input with a nonzero
// length. A null input and output with length 0 are accepted.
TEST(StampResponse, RefusesAHeadThatReachesBytesThatMove) {
    Planned p;
    p.input = MakeSignedPe32(300);
    Plan(p, "x");
    const std::uint64_t unmoved = zelvor_stamp_unmoved_end(&p.plan);
    Bytes out(static_cast<std::size_t>(unmoved) + 1);
    EXPECT_EQ(zelvor_stamp_head(&p.plan, p.input.data(), out.size(), out.data()), ZELVOR_STAMP_BAD_ARGUMENT);
    EXPECT_EQ(zelvor_stamp_head(&p.plan, nullptr, 4, out.data()), ZELVOR_STAMP_BAD_ARGUMENT);
    EXPECT_EQ(zelvor_stamp_head(&p.plan, nullptr, 0, nullptr), ZELVOR_OK);
}

} // namespace
