// The literal lane's stream on a pool, a window of pieces ahead of the one written next.
#include "lanes/literal_pieces.h"

#include "lanes/pieces.h"
#include "lanes/spare_blocks.h"

#include <vector>

namespace Vell {

namespace {

class CLiteralPieces : public TPieceWork {
public:
    CLiteralPieces(const bbuffer& text, const LiteralPiecesJob& job, const ByteEmitter& emit,
                   CSpareBlocks<std::vector<uint8_t>>& spare)
        : text(text), job(job), emit(emit), spare(spare),
          bounds(CutOutsideNeedle(text, job.needle, job.nocase, job.piece_bytes)),
          pieces(bounds.size() - 1) {}

    uint32_t Count() const { return uint32_t(pieces.size()); }
    uint32_t Total() const { return count; }

    bool Make(uint32_t, uint32_t i) override {
        Piece& p = pieces[i];
        spare.Take(p.out);
        p.out.clear();
        p.out.reserve(bounds[i + 1] - bounds[i]);
        const bbuffer piece = wrap(text.data() + bounds[i], bounds[i + 1] - bounds[i]);
        // The caller has bounded the whole rebuilt text: no piece meets the limit.
        p.count = stream_all_bytes(
            piece, job.needle, job.replacement, UINT32_MAX, job.nocase,
            [&](const uint8_t* b, uint32_t n) { p.out.insert(p.out.end(), b, b + n); });
        return true;
    }

    bool Deliver(uint32_t i) override {
        const Piece& p = pieces[i];
        if (!p.out.empty())
            emit(p.out.data(), uint32_t(p.out.size()));
        count += p.count;
        return true;
    }

    void Release(uint32_t i) override {
        spare.Give(std::move(pieces[i].out));
        pieces[i] = Piece();
    }

private:
    // A cache line each: neighbouring pieces are made on different threads at once.
    struct alignas(64) Piece {
        std::vector<uint8_t> out;
        uint32_t count = 0;
    };

    const bbuffer& text;
    const LiteralPiecesJob& job;
    const ByteEmitter& emit;
    CSpareBlocks<std::vector<uint8_t>>& spare;
    const PieceBounds bounds;
    std::vector<Piece> pieces;
    uint32_t count = 0;
};

} // namespace

uint32_t StreamLiteralPieces(const bbuffer& text, const LiteralPiecesJob& job,
                             const ByteEmitter& emit) {
    CSpareBlocks<std::vector<uint8_t>> spare;
    CLiteralPieces work(text, job, emit, spare);
    CPieceRun run(job.threads, true);
    run.Run(work, work.Count());
    return work.Total();
}

} // namespace Vell
