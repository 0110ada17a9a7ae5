// The piece-by-piece rebuild of a UTF-8 input, on the calling thread or on a pool whose
// results are written in order.
#include "lanes/byte_pieces.h"

#include "lanes/delivery_window.h"
#include "lanes/overwrite_sink.h"
#include "lanes/spare_blocks.h"
#include "runtime/exceptions.h"
#include "runtime/ordered_pool.h"
#include "search/literal_bytes.h"
#include "search/rebuild.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

namespace Vell {

namespace {

constexpr char16_t BOM = 0xFEFF;
// Candidate lines closer than this go into one stretch.
constexpr uint32_t STRETCH_GAP = 256;
const uint8_t SIGNATURE[] = {0xEF, 0xBB, 0xBF};

// Piece bounds from `from` on: each piece but the last ends just after a line feed; the last
// bound is the end of the bytes.
std::vector<uint32_t> cut_after_feeds(const bbuffer& bytes, uint32_t from, uint32_t step) {
    std::vector<uint32_t> bounds{from};
    const uint32_t size = bytes.size();
    const uint8_t* data = bytes.data();
    while (size - from > step) {
        const uint32_t look = from + step - 1;
        const void* feed = std::memchr(data + look, '\n', size - look);
        if (!feed)
            break;
        const uint32_t next = uint32_t(static_cast<const uint8_t*>(feed) - data) + 1;
        if (next >= size)
            break;
        from = next;
        bounds.push_back(from);
    }
    bounds.push_back(size);
    return bounds;
}

// What the pool threads and the writing thread share beside the pieces: the window that holds
// the threads back, and blocks of encoded pieces written, to reuse. Kept outside the work,
// since their locks may throw on destruction.
struct CShared {
    CSpareBlocks<nbuffer> spare;
    std::optional<CDeliveryWindow> window; // on a pool only
};

class CPieceRebuild : public TOrderedWork {
public:
    CPieceRebuild(bbuffer& bytes, std::vector<uint32_t> bounds, bool mark, bool signature,
                  const BytePiecesJob& job, TextEdits* edits, CShared& shared)
        : job(job), shared(shared), mark(mark), lead(mark || signature ? sizeof SIGNATURE : 0),
          all_edits(edits), bounds(std::move(bounds)), pieces(this->bounds.size() - 1) {
        borrowed = job.stream && bytes.is_borrowing();
        // Lines are passed over only where no edits are kept: those count every unit.
        if (!edits)
            regex_line_needles_utf8(job.handle, needles);
        if (job.stream)
            input = bytes.data();
        else
            input = sink.emplace(bytes).Input();
    }

    uint32_t Count() const { return uint32_t(pieces.size()); }

    // On the calling thread with the run's own pattern.
    uint32_t RunHere() {
        workers.resize(1);
        workers[0].handle = job.handle;
        workers[0].replacement = IMPL::piece_replacement(job.replacement);
        for (uint32_t i = 0; i < Count() && !stop; ++i) {
            Do(0, i);
            Deliver(i);
        }
        return finish();
    }

    // Pieces run at most a few per thread ahead of the one written next, so what waits to be
    // written stays small.
    uint32_t RunOnPool(uint32_t threads) {
        workers.resize(threads);
        shared.window.emplace(threads, 2 * threads);
        COrderedPool::Run(*this, Count(), threads, true);
        return finish();
    }

    void StartWorker(uint32_t w) override {
        try {
            workers[w].handle = compile_pattern(job.source.pattern, job.source.icase,
                                                job.source.newline, true, true);
            workers[w].replacement = IMPL::piece_replacement(job.replacement);
        } catch (...) {
            // The pieces this thread would have done are never delivered.
            stop_all();
            throw;
        }
    }
    void EndWorker(uint32_t w) override { workers[w] = Worker(); }
    bool StopRequested() override { return stop; }

    void Do(uint32_t w, uint32_t i) override {
        try {
            if (wait_for_room(w, i))
                rebuild(workers[w], i);
        } catch (...) {
            stop_all();
            throw;
        }
    }

    void Deliver(uint32_t i) override {
        Piece& p = pieces[i];
        if (!stop) {
            if (sink)
                sink->Consumed(bounds[i + 1]);
            if (p.failure) {
                failed = i;
                stop_all();
                return;
            }
            try {
                write(i, p);
            } catch (...) {
                // A failed stream: the threads waiting for room must not wait on.
                stop_all();
                throw;
            }
        }
        shared.spare.Give(std::move(p.encoded));
        p = Piece();
        if (shared.window)
            shared.window->Delivered(i);
    }

private:
    // A cache line each: threads write their own worker and piece all the time.
    struct alignas(64) Worker {
        RegexHandle handle;
        wbuffer replacement;
        nbuffer raw; // the piece's bytes, for a borrowed input
        nbuffer encoded;
        std::vector<uint32_t> next; // the next occurrence of each needle
        wbuffer wide;
        wbuffer rebuilt;
    };
    struct alignas(64) Piece {
        nbuffer encoded;
        TextEdits edits;
        uint32_t count = 0;
        uint32_t in_units = 0;
        uint32_t out_units = 0;
        std::exception_ptr failure;
        wbuffer rebuilt; // kept only when it could not be encoded
    };

    // False once the run stops: the piece is then left undone.
    bool wait_for_room(uint32_t w, uint32_t i) {
        return shared.window ? shared.window->WaitForRoom(w, i) : !stop;
    }

    void stop_all() {
        stop = true;
        if (shared.window)
            shared.window->Stop();
    }

    void rebuild(Worker& k, uint32_t i) {
        Piece& p = pieces[i];
        shared.spare.Take(p.encoded);
        if (!needles.empty() && rebuild_candidate_lines(k, i, p))
            return;
        const uint32_t from = bounds[i];
        decode(k, reinterpret_cast<const char*>(input) + from, bounds[i + 1] - from);
        p.in_units = k.wide.size();
        p.count =
            IMPL::rebuild_piece(k.wide, k.rebuilt, k.handle, k.replacement, i > 0, i + 1 == Count(),
                                job.in_place, all_edits ? &p.edits : nullptr);
        p.out_units = k.rebuilt.size();
        if (TTextConv::EncodeValidUtf8(p.encoded, k.rebuilt))
            return;
        try {
            job.encoder.WCtoMBStrict(p.encoded, k.rebuilt);
        } catch (const encodeExp&) {
            p.failure = std::current_exception();
            p.rebuilt = std::move(k.rebuilt);
        }
    }

    // The `size` bytes at `at` into k.wide. A borrowed input (a mapped file) may change while
    // it is read: it is decoded from a copy, which stays as the decoder measured it.
    void decode(Worker& k, const char* at, uint32_t size) {
        if (borrowed)
            k.raw.assign(at, size);
        const nbuffer view = borrowed ? nbuffer() : wrap(at, size);
        const nbuffer& bytes = borrowed ? k.raw : view;
        // The fast lane works in blocks already touched; what it does not take, the
        // converters (which serialise their own state) decide.
        if (!TTextConv::DecodeValidUtf8(k.wide, bytes))
            job.decoder.MBtoWCStrict(k.wide, bytes);
    }

    // Only the lines that hold a needle are decoded, rebuilt and encoded, a stretch of them at
    // a time (each starts after a line feed, as a piece does); the lines between hold no match
    // and go out as they are, which is what decoding and encoding them gives. False when a
    // stretch cannot be encoded: the piece is then done whole, for the whole piece's failure.
    bool rebuild_candidate_lines(Worker& k, uint32_t i, Piece& p) {
        const uint32_t from = bounds[i], size = bounds[i + 1] - from;
        const char* at = reinterpret_cast<const char*>(input) + from;
        const bbuffer piece = wrap(input + from, size);
        p.encoded.clear();
        p.count = 0;
        k.next.resize(needles.size());
        for (size_t n = 0; n < needles.size(); ++n)
            k.next[n] = find(piece, n, 0);
        for (uint32_t done = 0;;) {
            uint32_t c = next_candidate(k, piece, done);
            if (c == npos) {
                p.encoded.append(at + done, size - done);
                return true;
            }
            const void* feed = c > done ? memrchr(at + done, '\n', c - done) : nullptr;
            const uint32_t start = feed ? uint32_t(static_cast<const char*>(feed) - at) + 1 : done;
            uint32_t end = line_end(at, size, c);
            // Lines close together go in one stretch, for fewer calls.
            while ((c = next_candidate(k, piece, end)) != npos && c - end < STRETCH_GAP)
                end = line_end(at, size, c);
            p.encoded.append(at + done, start - done);
            if (!rebuild_stretch(k, i, p, at + start, end - start, start > 0, end == size))
                return false;
            done = end;
        }
    }

    uint32_t find(const bbuffer& piece, size_t n, uint32_t pos) const {
        return needles[n].fold ? find_bytes_nocase(piece, needles[n].bytes, pos)
                               : find_bytes(piece, needles[n].bytes, pos);
    }

    // The first needle at or after `pos`, or npos.
    uint32_t next_candidate(Worker& k, const bbuffer& piece, uint32_t pos) const {
        uint32_t first = npos;
        for (size_t n = 0; n < needles.size(); ++n) {
            if (k.next[n] < pos)
                k.next[n] = find(piece, n, pos);
            first = std::min(first, k.next[n]);
        }
        return first;
    }

    static uint32_t line_end(const char* at, uint32_t size, uint32_t c) {
        const void* feed = std::memchr(at + c, '\n', size - c);
        return feed ? uint32_t(static_cast<const char*>(feed) - at) + 1 : size;
    }

    bool rebuild_stretch(Worker& k, uint32_t i, Piece& p, const char* at, uint32_t size,
                         bool inside, bool at_end) {
        decode(k, at, size);
        p.count += IMPL::rebuild_piece(k.wide, k.rebuilt, k.handle, k.replacement, i > 0 || inside,
                                       i + 1 == Count() && at_end, job.in_place, nullptr);
        if (!TTextConv::EncodeValidUtf8(k.encoded, k.rebuilt)) {
            try {
                job.encoder.WCtoMBStrict(k.encoded, k.rebuilt);
            } catch (const encodeExp&) {
                return false;
            }
        }
        p.encoded.append(k.encoded);
        return true;
    }

    void put(const uint8_t* p, uint32_t n) {
        if (sink)
            sink->Put(p, n);
        else if (n)
            job.stream(p, n);
    }

    void write(uint32_t i, Piece& p) {
        if (i == 0)
            put(SIGNATURE, lead);
        if (all_edits)
            for (TextEdit e : p.edits) {
                e.at += in_units;
                e.out_at += out_units;
                all_edits->push_back(e);
            }
        in_units += p.in_units;
        out_units += p.out_units;
        count += p.count;
        put(reinterpret_cast<const uint8_t*>(p.encoded.data()), p.encoded.size());
    }

    uint32_t finish() {
        if (failed != UINT32_MAX) {
            if (!sink)
                std::rethrow_exception(pieces[failed].failure);
            throw_whole_text_failure();
        }
        if (sink)
            sink->Finish();
        return count;
    }

    // Encoding the whole rebuilt text fails at the first unit that the failed piece could not
    // encode, and nothing before it fails: the text as far as that piece, made again from the
    // output written so far, gives the very report of the whole text.
    [[noreturn]] void throw_whole_text_failure() {
        wbuffer text;
        job.decoder.MBtoWCStrict(text, sink->Written(lead));
        const wbuffer& rest = pieces[failed].rebuilt;
        wbuffer whole;
        whole.reserve(text.size() + rest.size() + 2);
        if (mark)
            whole.push_back(BOM);
        whole.append(text);
        whole.append(rest);
        nbuffer unused;
        job.encoder.WCtoMBStrict(unused, whole);
        std::rethrow_exception(pieces[failed].failure);
    }

    const BytePiecesJob& job;
    CShared& shared;
    const bool mark;
    const uint32_t lead;
    TextEdits* const all_edits;
    const std::vector<uint32_t> bounds;
    std::vector<Piece> pieces;
    std::vector<Worker> workers;
    std::optional<COverwriteSink> sink; // none when the output goes to the job's stream
    const uint8_t* input;
    bool borrowed; // streamed from a borrowed input (an overwrite sink copies it first)
    std::vector<ByteNeedle> needles; // one of which every line with a match holds
    std::atomic<bool> stop{false};
    uint32_t failed = UINT32_MAX;
    uint32_t in_units = 0;
    uint32_t out_units = 0;
    uint32_t count = 0;
};

} // namespace

uint32_t RebuildUtf8Pieces(bbuffer& bytes, bool mark, bool signature, const BytePiecesJob& job,
                           TextEdits* edits) {
    const size_t edits_before = edits ? edits->size() : 0;
    try {
        std::vector<uint32_t> bounds =
            cut_after_feeds(bytes, mark ? sizeof SIGNATURE : 0, std::max(job.piece_bytes, 1u));
        const uint32_t threads = std::min(job.threads, uint32_t(bounds.size() - 1));
        CShared shared;
        CPieceRebuild work(bytes, std::move(bounds), mark, signature, job, edits, shared);
        return threads > 1 ? work.RunOnPool(threads) : work.RunHere();
    } catch (...) {
        if (edits)
            edits->resize(edits_before);
        throw;
    }
}

} // namespace Vell
