// The piece engine of the pooled lanes: one large input cut into pieces where the work of each
// piece cannot depend on the others (after a line feed, after a byte outside the needle, before
// a character), the pieces made on a pool of threads or on the calling thread and delivered in
// order, so that what is delivered is what one pass over the whole input gives. Also how many
// threads one input may have. Every pooled lane runs through CPieceRun; none keeps a pool of
// its own.
#pragma once

#include "lanes/delivery_window.h"
#include "lanes/lane_names.h"
#include "runtime/buffer.h"
#include "runtime/text_edits.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace Vell {

// Piece i runs from bounds[i] to bounds[i + 1]; a cutter gives at least one piece (an empty
// one for an empty input), and bounds.back() is the input's end.
using PieceBounds = std::vector<uint32_t>;

// Pieces from `from` on, each but the last ending just after a line feed: a piece ends at the
// first line feed from about `step` units on (at least 1) and where none comes, the last piece
// takes the rest. The wide form cuts a wide text by the same rule.
PieceBounds CutAfterLineFeeds(const bbuffer& bytes, uint32_t from, uint32_t step);
PieceBounds CutAfterLineFeeds(const wbuffer& text, uint32_t from, uint32_t step);

// The bytes `needle` holds, in either ASCII case for `nocase`: a cut after none of them splits
// no occurrence.
std::array<bool, 256> NeedleBytes(const bbuffer& needle, bool nocase);

// Pieces of about `step` bytes (at least 1), each cut just after a byte that `needle` does not
// hold (in either ASCII case for `nocase`): no occurrence spans a cut. Where no such byte comes
// within a step, the piece goes on.
PieceBounds CutOutsideNeedle(const bbuffer& text, const bbuffer& needle, bool nocase,
                             uint32_t step);

// About `parts` pieces of equal size, each cut before a byte that begins a UTF-8 character or
// at most three bytes on (four continuation bytes in a row are invalid wherever a cut falls).
PieceBounds CutBeforeCharacters(const bbuffer& bytes, uint32_t parts);

// At most -j (`jobs`, 0: no limit) threads, one per core: `cores` or, when 0, those the
// process may run on, which a container or taskset may make fewer than those online.
uint32_t AllowedThreads(uint32_t cores, uint32_t jobs);

// The threads for one input of `size` bytes or units: one below limits.split_from or within a
// run already spread over files (`worker`), else two or one per split_from, at most
// AllowedThreads: each thread first pays for its own pattern and buffers, so more only cost
// time.
uint32_t SplitThreads(uint32_t size, const LaneLimits& limits, uint32_t jobs, bool worker);

// The threads of `allowed` that share one chunk of a pipe's regex rebuild: each compiles the
// pattern anew, so a chunk is shared by a few only.
uint32_t ChunkThreads(uint32_t allowed);

// The piece size of a whole text of `size` units split over `threads`: a few pieces per thread
// even out lines that take the engine longer, and none below limits.split_piece.
uint32_t SplitPieceUnits(uint32_t size, uint32_t threads, const LaneLimits& limits);

// The work on the pieces of one input. Make runs on a pool thread (or the calling thread),
// Deliver and Release on the calling thread, for one piece after another in ascending order.
class TPieceWork {
public:
    virtual ~TPieceWork() = default;
    // Before the first piece of pool thread `worker`: where what a thread needs of its own (a
    // pattern compiled there, converter clones) is made. std::bad_alloc only takes the thread out.
    virtual void Start(uint32_t worker) { (void)worker; }
    // Instead of Start, on the calling thread, which then makes every piece as worker 0: it may
    // use the run's own pattern and converters.
    virtual void StartHere() { Start(0); }
    // After the last piece of `worker`, also when something failed.
    virtual void End(uint32_t worker) { (void)worker; }
    // Makes piece `index` on `worker`. False stops the run: nothing more is delivered (for a
    // verdict that one piece decides). An exception stops the run and is thrown on by Run.
    virtual bool Make(uint32_t worker, uint32_t index) = 0;
    // Piece `index` made, while the run goes on. False stops the run: a piece that failed in
    // its order. An exception stops the run and is thrown on by Run.
    virtual bool Deliver(uint32_t index) {
        (void)index;
        return true;
    }
    // After piece `index` is delivered, or passed over by a stop (made or not): the place to
    // give its blocks back.
    virtual void Release(uint32_t index) { (void)index; }
};

// One run of pieces. `threads` 1: every piece on the calling thread. `windowed`: pieces whose
// results wait in memory until delivered are handed out one by one and a thread begins a piece
// at most two per thread ahead of the one delivered next; otherwise the threads take runs of
// pieces and every result may wait.
class CPieceRun {
public:
    CPieceRun(uint32_t threads, bool windowed) : threads_(threads), windowed_(windowed) {}
    CPieceRun(const CPieceRun&) = delete;
    CPieceRun& operator=(const CPieceRun&) = delete;

    // Makes and delivers `count` pieces, on at most `count` threads; true when every piece was
    // delivered, false when the run stopped. An exception from the work is thrown on once every
    // thread has ended.
    bool Run(TPieceWork& work, uint32_t count);

    // From any thread: no piece starts or is delivered any more, and threads waiting for room
    // in the window go on.
    void Stop();
    bool Stopped() const noexcept { return stopped_.load(std::memory_order_acquire); }

private:
    class CBridge;

    const uint32_t threads_;
    const bool windowed_;
    std::optional<CDeliveryWindow> window_; // a pool's, when windowed
    std::atomic<bool> stopped_{false};
};

// The edits of pieces joined into those of the whole text, as the pieces are delivered: each
// piece's edits, relative to the piece and its output, move on by the units of the pieces
// before. Unless Keep is called, the joined edits are taken back when it goes, so a rebuild
// that fails leaves `all` as it was.
class CJoinedEdits {
public:
    explicit CJoinedEdits(TextEdits* all) : all_(all), before_(all ? all->size() : 0) {}
    ~CJoinedEdits() {
        if (all_ && !kept_)
            all_->resize(before_);
    }
    CJoinedEdits(const CJoinedEdits&) = delete;
    CJoinedEdits& operator=(const CJoinedEdits&) = delete;

    // Whether edits are asked for at all.
    bool Wanted() const { return all_ != nullptr; }
    // Joins the next piece: its edits, and the units it had and its output has.
    void Join(const TextEdits& piece, uint32_t in_units, uint32_t out_units);
    // The units of the pieces joined so far, in the text and in its output.
    uint32_t InUnits() const { return in_; }
    uint32_t OutUnits() const { return out_; }
    void Keep() { kept_ = true; }

private:
    TextEdits* const all_;
    const size_t before_;
    uint32_t in_ = 0, out_ = 0;
    bool kept_ = false;
};

} // namespace Vell
