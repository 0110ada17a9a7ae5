// Conversion in pieces cut after line feeds, for the encodings whose line feeds are never part
// of another character.
#include "lanes/conv_pieces.h"

#include "lanes/delivery_window.h"
#include "lanes/spare_blocks.h"
#include "runtime/counted_ptr.h"
#include "runtime/exceptions.h"
#include "runtime/ordered_pool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace Vell {

namespace {

constexpr char16_t BOM = 0xFEFF;

void decode(TTextConv& conv, bool force, wbuffer& out, const nbuffer& in) {
    if (force)
        conv.MBtoWC(out, in);
    else
        conv.MBtoWCStrict(out, in);
}

void encode(TTextConv& conv, bool force, nbuffer& out, const wbuffer& in) {
    if (force)
        conv.WCtoMB(out, in);
    else
        conv.WCtoMBStrict(out, in);
}

// The end of the piece from `from` on: just after the first line feed at or past `step` bytes,
// else the end of the bytes.
uint32_t piece_end(const bbuffer& bytes, uint32_t from, uint32_t step) {
    const uint32_t size = bytes.size();
    if (size - from <= step)
        return size;
    const uint32_t look = from + step - 1;
    const void* feed = std::memchr(bytes.data() + look, '\n', size - look);
    return feed ? uint32_t(static_cast<const uint8_t*>(feed) - bytes.data()) + 1 : size;
}

// Room for the whole output as the first piece foretells it, so the block is not grown and
// copied again and again.
void reserve_for(bbuffer& out, uint32_t piece_in, uint32_t total_in) {
    const uint64_t estimate = uint64_t(out.size()) * total_in / std::max(piece_in, 1u);
    const uint64_t room = estimate + estimate / 16 + 64;
    if (room < UINT32_MAX / 2)
        out.reserve(uint32_t(room));
}

// One piece's conversion, with the scratch buffers one thread reuses from piece to piece.
class CPieceConverter {
public:
    CPieceConverter(const ConvPiecesJob& job, TTextConv& decoder, TTextConv& encoder, bool borrowed)
        : job(job), decoder(decoder), encoder(encoder), borrowed(borrowed) {}

    // Appends the conversion of bytes [from, to) to `out`; whether it has any text. A piece
    // that does not convert throws the converter's vlExp.
    bool Convert(const bbuffer& bytes, uint32_t from, uint32_t to, bbuffer& out) {
        const char* at = reinterpret_cast<const char*>(bytes.data()) + from;
        // A borrowed input (a mapped file) may change while it is read: each piece is decoded
        // from a copy, which stays as the decoder measured it.
        if (borrowed)
            raw.assign(at, to - from);
        decode(decoder, job.force, wide, borrowed ? raw : wrap(at, to - from));
        if (from == 0 && !wide.empty() && wide[0] == BOM)
            wide.erase(0, 1);
        if (job.output_wide) {
            if (job.big_endian)
                wide.swap_bytes();
            out.append(reinterpret_cast<const uint8_t*>(wide.data()), 2 * wide.size());
        } else {
            encode(encoder, job.force, narrow, wide);
            out.append(reinterpret_cast<const uint8_t*>(narrow.data()), narrow.size());
        }
        return !wide.empty();
    }

private:
    const ConvPiecesJob& job;
    TTextConv& decoder;
    TTextConv& encoder;
    const bool borrowed;
    wbuffer wide;
    nbuffer narrow, raw;
};

// What the pool's threads and the writing thread share: the window that holds the threads
// back, and blocks of pieces written, to reuse. Outside the work, since their locks may throw
// on destruction.
struct CPoolShared {
    CSpareBlocks<bbuffer> spare;
    std::optional<CDeliveryWindow> window;
};

// The pieces converted on a pool, each thread with clones of the job's converters (which
// serialise their own state), each piece once. Where nothing can refuse (under force, or
// strictly when a first pass over the pieces finds that the decoder vouches for every one and
// the encoding takes any text), each piece is emitted in order as it is done, a window of
// pieces ahead of the one written next, and the output is never held. Otherwise a piece may
// refuse after the ones before it are converted, and a refusal writes nothing: the pieces are
// kept until the last is done and only then emitted.
class CPoolConversion : public TOrderedWork {
public:
    CPoolConversion(const bbuffer& bytes, const ConvPiecesJob& job,
                    const std::vector<uint32_t>& bounds, uint32_t threads, CPoolShared& shared,
                    const std::function<void(const uint8_t*, uint32_t)>& emit, bool discardable)
        : bytes(bytes), job(job), bounds(bounds), threads(threads), shared(shared), emit(emit),
          discardable(discardable), pieces(bounds.size() - 1), workers(threads) {}

    bool Run() {
        streams = job.force || discardable;
        if (!streams && (job.output_wide || job.encoder.IsStrictUtf8())) {
            scanning = true;
            COrderedPool::Run(*this, Count(), threads);
            scanning = false;
            streams = !doubt;
        }
        if (streams)
            shared.window.emplace(threads, 2 * threads);
        COrderedPool::Run(*this, Count(), threads, streams);
        if (failed || !any_text)
            return false;
        if (!streams)
            for (uint32_t i = 0; i < Count(); ++i) {
                write(pieces[i].out);
                pieces[i].out = bbuffer();
            }
        if (!begun) // a text that encodes to nothing still has its lead
            emit(job.lead.data(), job.lead.size());
        return true;
    }

    void StartWorker(uint32_t w) override {
        try {
            Worker& k = workers[w];
            k.decoder = counted_ptr<TTextConv>(job.decoder.Clone());
            // The encoder is unused when the run writes the units itself.
            k.encoder = job.output_wide ? k.decoder : counted_ptr<TTextConv>(job.encoder.Clone());
            k.piece.emplace(job, *k.decoder, *k.encoder, bytes.is_borrowing());
        } catch (...) {
            // The pieces this thread would have done are never delivered.
            if (shared.window)
                shared.window->Stop();
            throw;
        }
    }
    void Do(uint32_t w, uint32_t i) override {
        Worker& k = workers[w];
        if (scanning) {
            const char* at = reinterpret_cast<const char*>(bytes.data()) + bounds[i];
            if (!k.decoder->SurelyDecodes(wrap(at, bounds[i + 1] - bounds[i])))
                doubt = true;
            return;
        }
        if (streams && !shared.window->WaitForRoom(w, i))
            return;
        bbuffer& out = pieces[i].out;
        try {
            if (streams)
                shared.spare.Take(out);
            out.clear();
            if (k.piece->Convert(bytes, bounds[i], bounds[i + 1], out))
                any_text = true;
        } catch (const vlExp&) {
            // Streaming what cannot be taken back, only a converter that fails of itself, or
            // an input changed since it was scanned, throws: it is thrown on.
            if (streams)
                shared.window->Stop();
            if (streams && !discardable)
                throw;
            failed = true;
        } catch (...) {
            // No piece after a failed one is delivered: the threads waiting for room must not
            // wait on.
            if (streams)
                shared.window->Stop();
            throw;
        }
    }
    void EndWorker(uint32_t w) override {
        Worker& k = workers[w];
        k.piece.reset(); // before the converters it uses
        k.encoder = counted_ptr<TTextConv>();
        k.decoder = counted_ptr<TTextConv>();
    }
    void Deliver(uint32_t i) override {
        if (!streams)
            return;
        bbuffer& out = pieces[i].out;
        if (!shared.window->Stopped()) {
            try {
                write(out);
            } catch (...) {
                shared.window->Stop();
                throw;
            }
        }
        shared.spare.Give(std::move(out));
        shared.window->Delivered(i);
    }
    bool StopRequested() override {
        if (scanning)
            return doubt.load();
        return streams ? shared.window->Stopped() : failed.load();
    }

private:
    uint32_t Count() const { return uint32_t(pieces.size()); }

    // A piece's bytes, after the lead when they are the first: a text that decodes to nothing
    // emits nothing at all, so the whole text can still say so.
    void write(const bbuffer& out) {
        if (out.empty())
            return;
        if (!begun)
            emit(job.lead.data(), job.lead.size());
        begun = true;
        emit(out.data(), out.size());
    }

    // A cache line each: threads write their own all the time.
    struct alignas(64) Worker {
        counted_ptr<TTextConv> decoder, encoder;
        std::optional<CPieceConverter> piece;
    };
    struct alignas(64) Piece {
        bbuffer out;
    };

    const bbuffer& bytes;
    const ConvPiecesJob& job;
    const std::vector<uint32_t>& bounds;
    const uint32_t threads;
    CPoolShared& shared;
    const std::function<void(const uint8_t*, uint32_t)>& emit;
    const bool discardable;
    bool scanning = false, streams = false, begun = false; // set on the calling thread
    std::vector<Piece> pieces;
    std::vector<Worker> workers;
    std::atomic<bool> failed{false}, any_text{false}, doubt{false};
};

} // namespace

bool ConvertsInPieces(const nbuffer& from, const nbuffer& to, bool output_wide,
                      TTextConv& encoder) {
    if (!TTextConv::IsStateless(from) || (!output_wide && !TTextConv::IsStateless(to)))
        return false;
    if (output_wide)
        return true;
    // A converter that marks or shifts each call's output would show it here.
    try {
        const wbuffer feed(u"\n");
        const wbuffer feeds(u"\n\n");
        nbuffer one, two;
        encoder.WCtoMBStrict(one, feed);
        encoder.WCtoMBStrict(two, feeds);
        return two.size() == 2 * one.size() && two.substr(0, one.size()) == one &&
               two.substr(one.size()) == one;
    } catch (const vlExp&) {
        return false;
    }
}

bool ConvertPieces(const bbuffer& bytes, const ConvPiecesJob& job, bbuffer& out) {
    out = job.lead;
    CPieceConverter piece(job, job.decoder, job.encoder, bytes.is_borrowing());
    const uint32_t step = std::max(job.piece_bytes, 1u);
    bool any_text = false;
    try {
        for (uint32_t from = 0; from < bytes.size();) {
            const uint32_t to = piece_end(bytes, from, step);
            any_text = piece.Convert(bytes, from, to, out) || any_text;
            if (from == 0)
                reserve_for(out, to, bytes.size());
            from = to;
        }
    } catch (const vlExp&) {
        return false;
    }
    return any_text;
}

bool ConvertPiecesOnPool(const bbuffer& bytes, const ConvPiecesJob& job, uint32_t threads,
                         const std::function<void(const uint8_t*, uint32_t)>& emit,
                         bool discardable) {
    std::vector<uint32_t> bounds{0};
    const uint32_t step = std::max(job.piece_bytes, 1u);
    while (bounds.back() < bytes.size())
        bounds.push_back(piece_end(bytes, bounds.back(), step));
    const uint32_t pieces = uint32_t(bounds.size() - 1);
    threads = std::max(1u, std::min(threads, pieces));
    CPoolShared shared;
    CPoolConversion work(bytes, job, bounds, threads, shared, emit, discardable);
    return work.Run();
}

} // namespace Vell
