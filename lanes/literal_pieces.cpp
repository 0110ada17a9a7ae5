// The literal lane's stream on a pool, a window of pieces ahead of the one written next.
#include "lanes/literal_pieces.h"

#include "lanes/delivery_window.h"
#include "lanes/spare_blocks.h"
#include "runtime/ordered_pool.h"

#include <array>
#include <atomic>
#include <optional>
#include <vector>

namespace Vell {

namespace {

// Piece bounds: each cut is the first place from about `step` past the one before that
// follows a byte outside the needle. Where no such byte comes within a step, the piece goes on.
std::vector<uint32_t> cut_outside_needle(const bbuffer& text, const LiteralPiecesJob& job) {
    std::array<bool, 256> in_needle{};
    for (uint8_t b : job.needle) {
        in_needle[b] = true;
        if (job.nocase && b >= 'A' && b <= 'Z')
            in_needle[b + ('a' - 'A')] = true;
        if (job.nocase && b >= 'a' && b <= 'z')
            in_needle[b - ('a' - 'A')] = true;
    }
    const uint32_t size = text.size(), step = job.piece_bytes ? job.piece_bytes : 1;
    const uint8_t* p = text.data();
    std::vector<uint32_t> bounds{0};
    for (uint32_t at = step; at < size; at += step) {
        const uint32_t limit = size - at > step ? at + step : size;
        while (at < limit && in_needle[p[at - 1]])
            ++at;
        if (at < limit)
            bounds.push_back(at);
    }
    bounds.push_back(size);
    return bounds;
}

// The window and the blocks of pieces written, to reuse: outside the work, since their locks
// may throw on destruction.
struct CShared {
    CSpareBlocks<std::vector<uint8_t>> spare;
    std::optional<CDeliveryWindow> window;
};

class CLiteralPieces : public TOrderedWork {
public:
    CLiteralPieces(const bbuffer& text, const LiteralPiecesJob& job, const ByteEmitter& emit,
                   CShared& shared)
        : text(text), job(job), emit(emit), shared(shared), bounds(cut_outside_needle(text, job)),
          pieces(bounds.size() - 1) {}

    uint32_t Count() const { return uint32_t(pieces.size()); }

    uint32_t Run() {
        const uint32_t threads = std::min(job.threads, Count());
        shared.window.emplace(threads, 2 * threads);
        COrderedPool::Run(*this, Count(), threads, true);
        return count;
    }

    void StartWorker(uint32_t) override {}
    void EndWorker(uint32_t) override {}
    bool StopRequested() override { return shared.window->Stopped(); }

    void Do(uint32_t w, uint32_t i) override {
        try {
            rebuild(w, i);
        } catch (...) {
            // No piece after a failed one is delivered: the threads waiting for room must not
            // wait on.
            shared.window->Stop();
            throw;
        }
    }

    void Deliver(uint32_t i) override {
        Piece& p = pieces[i];
        if (!shared.window->Stopped()) {
            try {
                if (!p.out.empty())
                    emit(p.out.data(), uint32_t(p.out.size()));
            } catch (...) {
                shared.window->Stop();
                throw;
            }
            count += p.count;
        }
        shared.spare.Give(std::move(p.out));
        p = Piece();
        shared.window->Delivered(i);
    }

private:
    void rebuild(uint32_t w, uint32_t i) {
        if (!shared.window->WaitForRoom(w, i))
            return;
        Piece& p = pieces[i];
        shared.spare.Take(p.out);
        p.out.clear();
        p.out.reserve(bounds[i + 1] - bounds[i]);
        const bbuffer piece = wrap(text.data() + bounds[i], bounds[i + 1] - bounds[i]);
        // The caller has bounded the whole rebuilt text: no piece meets the limit.
        p.count = stream_all_bytes(
            piece, job.needle, job.replacement, UINT32_MAX, job.nocase,
            [&](const uint8_t* b, uint32_t n) { p.out.insert(p.out.end(), b, b + n); });
    }

    // A cache line each: neighbouring pieces are made on different threads at once.
    struct alignas(64) Piece {
        std::vector<uint8_t> out;
        uint32_t count = 0;
    };

    const bbuffer& text;
    const LiteralPiecesJob& job;
    const ByteEmitter& emit;
    CShared& shared;
    const std::vector<uint32_t> bounds;
    std::vector<Piece> pieces;
    uint32_t count = 0;
};

} // namespace

uint32_t StreamLiteralPieces(const bbuffer& text, const LiteralPiecesJob& job,
                             const ByteEmitter& emit) {
    CShared shared;
    CLiteralPieces work(text, job, emit, shared);
    return work.Run();
}

} // namespace Vell
