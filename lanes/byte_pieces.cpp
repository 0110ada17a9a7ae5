// The piece-by-piece rebuild of a UTF-8 input, on the calling thread or on a pool whose
// results are written in order.
#include "lanes/byte_pieces.h"

#include "lanes/overwrite_sink.h"
#include "lanes/pieces.h"
#include "lanes/spare_blocks.h"
#include "runtime/exceptions.h"
#include "search/literal_bytes.h"
#include "search/rebuild_pieces.h"
#include "textconv/signature.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

namespace Vell {

namespace {

// Candidate lines closer than this go into one stretch.
constexpr uint32_t STRETCH_GAP = 256;

// The pieces rebuilt in order, on the calling thread with the run's own pattern or on pool
// threads that each compile it again. A piece that cannot be encoded stops the run where it
// is delivered, so every piece before it is written.
class CPieceRebuild : public TPieceWork {
public:
    CPieceRebuild(bbuffer& bytes, PieceBounds bounds, bool mark, bool signature,
                  const BytePiecesJob& job, uint32_t threads, TextEdits* edits,
                  CSpareBlocks<nbuffer>& spare)
        : job(job), spare(spare), mark(mark), lead(mark || signature ? sizeof UTF8_SIGNATURE : 0),
          edits(edits), bounds(std::move(bounds)), pieces(this->bounds.size() - 1),
          workers(threads) {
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

    void StartHere() override {
        workers[0].rebuilder.emplace(job.handle, job.replacement, job.in_place);
    }
    void Start(uint32_t w) override {
        workers[w].rebuilder.emplace(job.source, job.replacement, job.in_place);
    }
    void End(uint32_t w) override { workers[w] = Worker(); }

    bool Make(uint32_t w, uint32_t i) override {
        rebuild(workers[w], i);
        return true;
    }

    bool Deliver(uint32_t i) override {
        Piece& p = pieces[i];
        if (sink)
            sink->Consumed(bounds[i + 1]);
        if (p.failure) {
            failed = i;
            return false;
        }
        write(i, p);
        return true;
    }

    void Release(uint32_t i) override {
        // The failed piece is kept for its report.
        if (i == failed)
            return;
        spare.Give(std::move(pieces[i].encoded));
        pieces[i] = Piece();
    }

    uint32_t Finish() {
        if (failed != UINT32_MAX) {
            if (!sink)
                std::rethrow_exception(pieces[failed].failure);
            throw_whole_text_failure();
        }
        if (sink)
            sink->Finish();
        edits.Keep();
        return count;
    }

private:
    // A cache line each: threads write their own worker and piece all the time.
    struct alignas(64) Worker {
        std::optional<CPieceRebuilder> rebuilder;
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

    void rebuild(Worker& k, uint32_t i) {
        Piece& p = pieces[i];
        spare.Take(p.encoded);
        if (!needles.empty() && rebuild_candidate_lines(k, i, p))
            return;
        const uint32_t from = bounds[i];
        decode(k, reinterpret_cast<const char*>(input) + from, bounds[i + 1] - from);
        p.in_units = k.wide.size();
        p.count = k.rebuilder->Rebuild(k.wide, k.rebuilt, i > 0, i + 1 == Count(),
                                       edits.Wanted() ? &p.edits : nullptr);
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
        p.count += k.rebuilder->Rebuild(k.wide, k.rebuilt, i > 0 || inside,
                                        i + 1 == Count() && at_end, nullptr);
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
            put(UTF8_SIGNATURE, lead);
        edits.Join(p.edits, p.in_units, p.out_units);
        count += p.count;
        put(reinterpret_cast<const uint8_t*>(p.encoded.data()), p.encoded.size());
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
    CSpareBlocks<nbuffer>& spare;
    const bool mark;
    const uint32_t lead;
    CJoinedEdits edits;
    const PieceBounds bounds;
    std::vector<Piece> pieces;
    std::vector<Worker> workers;
    std::optional<COverwriteSink> sink; // none when the output goes to the job's stream
    const uint8_t* input;
    bool borrowed; // streamed from a borrowed input (an overwrite sink copies it first)
    std::vector<ByteNeedle> needles; // one of which every line with a match holds
    uint32_t failed = UINT32_MAX;
    uint32_t count = 0;
};

} // namespace

uint32_t RebuildUtf8Pieces(bbuffer& bytes, bool mark, bool signature, const BytePiecesJob& job,
                           TextEdits* edits) {
    PieceBounds bounds =
        CutAfterLineFeeds(bytes, mark ? sizeof UTF8_SIGNATURE : 0, job.piece_bytes);
    const uint32_t threads = std::max(1u, std::min(job.threads, uint32_t(bounds.size() - 1)));
    CSpareBlocks<nbuffer> spare;
    CPieceRun run(threads, true);
    CPieceRebuild work(bytes, std::move(bounds), mark, signature, job, threads, edits, spare);
    run.Run(work, work.Count());
    return work.Finish();
}

} // namespace Vell
