// Conversion in pieces cut after line feeds, for the encodings whose line feeds are never part
// of another character.
#include "lanes/conv_pieces.h"

#include "lanes/pieces.h"
#include "lanes/spare_blocks.h"
#include "runtime/counted_ptr.h"
#include "runtime/exceptions.h"
#include "textconv/signature.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace Vell {

namespace {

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

// The pieces converted on a pool, each thread with clones of the job's converters (which
// serialise their own state), each piece once. Where nothing can refuse (under force, or
// strictly when a first pass over the pieces finds that the decoder vouches for every one and
// the encoding takes any text), each piece is emitted in order as it is done, a window of
// pieces ahead of the one written next, and the output is never held. Otherwise a piece may
// refuse after the ones before it are converted, and a refusal writes nothing: the pieces are
// kept until the last is done and only then emitted.
class CPoolConversion : public TPieceWork {
public:
    CPoolConversion(const bbuffer& bytes, const ConvPiecesJob& job, const PieceBounds& bounds,
                    uint32_t threads, CSpareBlocks<bbuffer>& spare,
                    const std::function<void(const uint8_t*, uint32_t)>& emit, bool discardable)
        : bytes(bytes), job(job), bounds(bounds), threads(threads), spare(spare), emit(emit),
          discardable(discardable), pieces(bounds.size() - 1), workers(threads) {}

    bool Run() {
        streams = job.force || discardable;
        if (!streams && (job.output_wide || job.encoder.IsStrictUtf8())) {
            scanning = true;
            CPieceRun scan(threads, false);
            streams = scan.Run(*this, Count());
            scanning = false;
        }
        CPieceRun run(threads, streams);
        if (!run.Run(*this, Count()) || !any_text)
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

    void Start(uint32_t w) override {
        Worker& k = workers[w];
        k.decoder = counted_ptr<TTextConv>(job.decoder.Clone());
        // The encoder is unused when the run writes the units itself.
        k.encoder = job.output_wide ? k.decoder : counted_ptr<TTextConv>(job.encoder.Clone());
        k.piece.emplace(job, *k.decoder, *k.encoder, bytes.is_borrowing());
    }
    bool Make(uint32_t w, uint32_t i) override {
        Worker& k = workers[w];
        if (scanning) {
            const char* at = reinterpret_cast<const char*>(bytes.data()) + bounds[i];
            return k.decoder->SurelyDecodes(wrap(at, bounds[i + 1] - bounds[i]));
        }
        bbuffer& out = pieces[i].out;
        try {
            if (streams)
                spare.Take(out);
            out.clear();
            if (k.piece->Convert(bytes, bounds[i], bounds[i + 1], out))
                any_text = true;
        } catch (const vlExp&) {
            // Streaming what cannot be taken back, only a converter that fails of itself, or
            // an input changed since it was scanned, throws: it is thrown on.
            if (streams && !discardable)
                throw;
            return false;
        }
        return true;
    }
    void End(uint32_t w) override {
        Worker& k = workers[w];
        k.piece.reset(); // before the converters it uses
        k.encoder = counted_ptr<TTextConv>();
        k.decoder = counted_ptr<TTextConv>();
    }
    bool Deliver(uint32_t i) override {
        if (streams)
            write(pieces[i].out);
        return true;
    }
    void Release(uint32_t i) override {
        if (streams)
            spare.Give(std::move(pieces[i].out));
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
    const PieceBounds& bounds;
    const uint32_t threads;
    CSpareBlocks<bbuffer>& spare;
    const std::function<void(const uint8_t*, uint32_t)>& emit;
    const bool discardable;
    bool scanning = false, streams = false, begun = false; // set on the calling thread
    std::vector<Piece> pieces;
    std::vector<Worker> workers;
    std::atomic<bool> any_text{false};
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
    if (bytes.empty())
        return false;
    CPieceConverter piece(job, job.decoder, job.encoder, bytes.is_borrowing());
    const PieceBounds bounds = CutAfterLineFeeds(bytes, 0, job.piece_bytes);
    bool any_text = false;
    try {
        for (uint32_t i = 0; i + 1 < bounds.size(); ++i) {
            any_text = piece.Convert(bytes, bounds[i], bounds[i + 1], out) || any_text;
            if (i == 0)
                reserve_for(out, bounds[1], bytes.size());
        }
    } catch (const vlExp&) {
        return false;
    }
    return any_text;
}

bool ConvertPiecesOnPool(const bbuffer& bytes, const ConvPiecesJob& job, uint32_t threads,
                         const std::function<void(const uint8_t*, uint32_t)>& emit,
                         bool discardable) {
    if (bytes.empty())
        return false;
    const PieceBounds bounds = CutAfterLineFeeds(bytes, 0, job.piece_bytes);
    threads = std::max(1u, std::min(threads, uint32_t(bounds.size() - 1)));
    CSpareBlocks<bbuffer> spare;
    CPoolConversion work(bytes, job, bounds, threads, spare, emit, discardable);
    return work.Run();
}

} // namespace Vell
