// The pieces of a wide text rebuilt on a pool and joined in order.
#include "lanes/wide_pieces.h"

#include "lanes/pieces.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace Vell {

namespace {

class CWidePieces : public TPieceWork {
public:
    CWidePieces(const wbuffer& text, const PatternSource& source, const wbuffer& replacement,
                bool in_place, PieceBounds bounds, uint32_t threads, TextEdits* edits)
        : text(text), source(source), replacement(replacement), in_place(in_place),
          bounds(std::move(bounds)), pieces(this->bounds.size() - 1), workers(threads),
          edits(edits) {
        // Room for the joined text, as the whole text's rebuild reserves it.
        result.reserve(uint32_t(double(text.size()) * 1.17) + 1);
    }
    uint32_t Count() const { return uint32_t(pieces.size()); }

    void Start(uint32_t w) override { workers[w].emplace(source, replacement, in_place); }
    void End(uint32_t w) override { workers[w].reset(); }

    bool Make(uint32_t w, uint32_t i) override {
        const uint32_t from = bounds[i];
        const wbuffer piece = text.substr(from, bounds[i + 1] - from);
        Piece& p = pieces[i];
        p.count = workers[w]->Rebuild(piece, p.text, i > 0, i + 1 == Count(),
                                      edits.Wanted() ? &p.edits : nullptr);
        return true;
    }

    bool Deliver(uint32_t i) override {
        Piece& p = pieces[i];
        edits.Join(p.edits, bounds[i + 1] - bounds[i], p.text.size());
        append_rebuilt_piece(result, p.text);
        count += p.count;
        return true;
    }
    void Release(uint32_t i) override { pieces[i] = Piece(); }

    uint32_t Finish(wbuffer& out) {
        edits.Keep();
        out = std::move(result);
        return count;
    }

private:
    // A cache line each: neighbouring pieces are rebuilt on different threads at once.
    struct alignas(64) Piece {
        wbuffer text;
        TextEdits edits;
        uint32_t count = 0;
    };

    const wbuffer& text;
    const PatternSource& source;
    const wbuffer& replacement;
    const bool in_place;
    const PieceBounds bounds;
    std::vector<Piece> pieces;
    std::vector<std::optional<CPieceRebuilder>> workers;
    CJoinedEdits edits;
    wbuffer result;
    uint32_t count = 0;
};

} // namespace

uint32_t RebuildWidePieces(wbuffer& text, const PatternSource& source, const wbuffer& replacement,
                           bool in_place, uint32_t threads, uint32_t piece_units,
                           TextEdits* edits) {
    PieceBounds bounds = CutAfterLineFeeds(text, 0, piece_units);
    threads = std::max(1u, std::min(threads, uint32_t(bounds.size() - 1)));
    CWidePieces work(text, source, replacement, in_place, std::move(bounds), threads, edits);
    // Every thread compiles its own pattern, the calling thread's too: the run's handle is not
    // handed in.
    CPieceRun run(threads, false);
    run.Run(work, work.Count());
    return work.Finish(text);
}

} // namespace Vell
