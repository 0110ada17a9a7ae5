// The cutters, the thread counts and the ordered run of pieces over the runtime's pool.
#include "lanes/pieces.h"

#include "runtime/ordered_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace Vell {

namespace {

// The first line feed at or after `pos`, or npos.
uint32_t feed_at_or_after(const bbuffer& bytes, uint32_t pos) {
    const void* feed = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
    return feed ? uint32_t(static_cast<const uint8_t*>(feed) - bytes.data()) : npos;
}

uint32_t feed_at_or_after(const wbuffer& text, uint32_t pos) {
    return text.find(u'\n', pos);
}

// Expects `from` within the text, since size - from is unsigned. For "ab\ncd\nef" with step 4 the
// search starts at offset 3, finds the feed at 5 and cuts at 6; the 2 units left are no more than
// a step, so the bounds are 0, 6, 8.
template <class Text> PieceBounds cut_after_feeds(const Text& text, uint32_t from, uint32_t step) {
    PieceBounds bounds{from};
    const uint32_t size = text.size();
    step = std::max(step, 1u);
    while (size - from > step) {
        const uint32_t feed = feed_at_or_after(text, from + step - 1);
        // A feed that is the very last unit makes no cut, as the piece after it would be empty.
        if (feed == npos || feed + 1 >= size)
            break;
        from = feed + 1;
        bounds.push_back(from);
    }
    bounds.push_back(size);
    return bounds;
}

} // namespace

PieceBounds CutAfterLineFeeds(const bbuffer& bytes, uint32_t from, uint32_t step) {
    return cut_after_feeds(bytes, from, step);
}

PieceBounds CutAfterLineFeeds(const wbuffer& text, uint32_t from, uint32_t step) {
    return cut_after_feeds(text, from, step);
}

std::array<bool, 256> NeedleBytes(const bbuffer& needle, bool nocase) {
    std::array<bool, 256> in_needle{};
    for (uint8_t b : needle) {
        in_needle[b] = true;
        if (nocase && b >= 'A' && b <= 'Z')
            in_needle[b + ('a' - 'A')] = true;
        if (nocase && b >= 'a' && b <= 'z')
            in_needle[b - ('a' - 'A')] = true;
    }
    return in_needle;
}

// Moves each cut forward until the byte before it is not in the needle. For the text "xxabxxxx",
// the needle "ab" and step 3, the cut at 3 follows 'a', 4 follows 'b' and 5 follows 'x', so the
// bounds are 0, 5, 8.
PieceBounds CutOutsideNeedle(const bbuffer& text, const bbuffer& needle, bool nocase,
                             uint32_t step) {
    const std::array<bool, 256> in_needle = NeedleBytes(needle, nocase);
    const uint32_t size = text.size();
    step = std::max(step, 1u);
    const uint8_t* p = text.data();
    PieceBounds bounds{0};
    for (uint32_t at = step; at < size; at += step) {
        // Comparing the distance left keeps at + step from wrapping near the top of the 32-bit
        // range.
        const uint32_t limit = size - at > step ? at + step : size;
        while (at < limit && in_needle[p[at - 1]])
            ++at;
        if (at < limit)
            bounds.push_back(at);
    }
    bounds.push_back(size);
    return bounds;
}

PieceBounds CutBeforeCharacters(const bbuffer& bytes, uint32_t parts) {
    const uint32_t n = bytes.size();
    const uint8_t* p = bytes.data();
    // The division rounds down and the last piece takes the remainder: 10 bytes in 4 parts are cut
    // at 2, 4 and 6, which leaves 4 bytes for the last. With fewer bytes than parts the size is 0.
    const uint32_t size = n / std::max(parts, 1u);
    PieceBounds bounds{0};
    for (uint32_t i = 1; i < parts; ++i) {
        uint32_t at = i * size;
        for (uint32_t k = 0; k < 3 && at < n && (p[at] & 0xC0) == 0x80; ++k)
            ++at;
        // A cut that does not lie beyond the previous one is dropped, so the result may have fewer
        // than `parts` pieces.
        if (at > bounds.back())
            bounds.push_back(at);
    }
    bounds.push_back(n);
    return bounds;
}

// A nonzero `cores` skips asking the system. If the affinity call fails, the count of online
// processors stands in, and if that fails too, the result is 1.
uint32_t AllowedThreads(uint32_t cores, uint32_t jobs) {
    cpu_set_t set;
    const long online = cores ? long(cores)
                        : sched_getaffinity(0, sizeof set, &set) == 0
                            ? long(CPU_COUNT(&set))
                            : sysconf(_SC_NPROCESSORS_ONLN);
    uint32_t n = online > 0 ? uint32_t(online) : 1;
    if (jobs != 0 && jobs < n)
        n = jobs;
    return n;
}

uint32_t SplitThreads(uint32_t size, const LaneLimits& limits, uint32_t jobs, bool worker) {
    const uint32_t large = limits.split_from;
    if (worker || size < large)
        return 1;
    // With split_from 100, a size of 350 gives 3 threads and a size of 100 gives 2, before the cap
    // of AllowedThreads.
    return std::min(AllowedThreads(limits.cores, jobs), std::max(2u, size / large));
}

uint32_t ChunkThreads(uint32_t allowed) {
    return std::min(allowed, 4u);
}

uint32_t SplitPieceUnits(uint32_t size, uint32_t threads, const LaneLimits& limits) {
    // Four pieces per thread: 1600 units over 4 threads make pieces of 100, unless split_piece is
    // larger.
    return std::max<uint32_t>(size / (std::max(threads, 1u) * 4), limits.split_piece);
}

// After a first piece of 10 units in and 12 out, an edit at 3 with out_at 3 in the second becomes
// 13 and 15. The totals advance even when no edits are wanted, because InUnits and OutUnits report
// them.
void CJoinedEdits::Join(const TextEdits& piece, uint32_t in_units, uint32_t out_units) {
    if (all_)
        for (TextEdit e : piece) {
            e.at += in_;
            e.out_at += out_;
            all_->push_back(e);
        }
    in_ += in_units;
    out_ += out_units;
}

// The work as the pool sees it: a stop from any side reaches the window, so no thread waits
// for room that will never come.
class CPieceRun::CBridge : public TOrderedWork {
public:
    CBridge(CPieceRun& run, TPieceWork& work) : run(run), work(work) {}

    void StartWorker(uint32_t w) override {
        try {
            work.Start(w);
        } catch (const std::bad_alloc&) {
            // Only this thread drops out: the others take its pieces.
            throw;
        } catch (...) {
            run.Stop();
            throw;
        }
    }
    void StartAlone() override { work.StartHere(); }
    void EndWorker(uint32_t w) override { work.End(w); }
    bool StopRequested() override { return run.Stopped(); }

    void Do(uint32_t w, uint32_t i) override {
        try {
            // The wait comes before Make, so a thread holds no new result while the window is
            // full.
            if (run.window_ && !run.window_->WaitForRoom(w, i))
                return;
            if (!run.Stopped() && !work.Make(w, i))
                run.Stop();
        } catch (...) {
            // No piece after a failed one is delivered: the threads waiting for room must not
            // wait on.
            run.Stop();
            throw;
        }
    }

    // Release runs for each piece passed in, delivered or not. It comes before the window is told,
    // so a piece's blocks are given back before another thread gets room to begin.
    void Deliver(uint32_t i) override {
        if (!run.Stopped()) {
            try {
                if (!work.Deliver(i))
                    run.Stop();
            } catch (...) {
                run.Stop();
                // The rethrow skips the Release below, so the piece is released here.
                work.Release(i);
                throw;
            }
        }
        work.Release(i);
        if (run.window_)
            run.window_->Delivered(i);
    }

private:
    CPieceRun& run;
    TPieceWork& work;
};

void CPieceRun::Stop() {
    // The flag is set before the window is stopped, so a thread that the window lets go already
    // finds the run stopped. Nothing clears it: a stopped CPieceRun stays stopped.
    stopped_.store(true, std::memory_order_release);
    if (window_)
        window_->Stop();
}

// The window exists before the pool starts, since the bridge reads window_ from its threads; 4
// threads get a window of 8. A run on the calling thread makes none.
bool CPieceRun::Run(TPieceWork& work, uint32_t count) {
    const uint32_t threads = std::min(threads_, count);
    CBridge bridge(*this, work);
    if (threads <= 1)
        return COrderedPool::RunHere(bridge, count) == count && !Stopped();
    if (windowed_)
        window_.emplace(threads, 2 * threads);
    // The count alone does not prove success: the bridge's Deliver returns normally after a stop,
    // even one raised by the last piece.
    return COrderedPool::Run(bridge, count, threads, windowed_) == count && !Stopped();
}

} // namespace Vell
