// Conversion in pieces cut after line feeds, for the encodings whose line feeds are never part
// of another character.
#include "driver/conv_pieces.h"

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

// Decoded without state, 0x0A a character of its own: the single-byte pages and the
// double-byte ones whose trail bytes are all above 0x3F. Not the Vietnamese page, whose
// converter may hold a letter back to join it with a following accent, nor Big5-HKSCS, which
// does the same when encoding.
const char* const STATELESS[] = {
    "ANSI-Arabic",
    "ANSI-Baltic",
    "ANSI-CentralEuropean",
    "ANSI-Cyrillic",
    "ANSI-Greek",
    "ANSI-Hebrew",
    "ANSI-LatinI",
    "ANSI-Thai",
    "ANSI-Turkish",
    "ANSI_x3.4-1968",
    "ARMSCII-8",
    "ASCII",
    "BIG5",
    "EUC-CN",
    "EUC-JP",
    "EUC-KR",
    "EUC-TW",
    "GB18030",
    "GB2312",
    "GBK",
    "ISO-646",
    "ISO-8859-1",
    "ISO-8859-10",
    "ISO-8859-11",
    "ISO-8859-13",
    "ISO-8859-14",
    "ISO-8859-15",
    "ISO-8859-2",
    "ISO-8859-3",
    "ISO-8859-4",
    "ISO-8859-5",
    "ISO-8859-6",
    "ISO-8859-7",
    "ISO-8859-8",
    "ISO-8859-9",
    "JOHAB",
    "KOI8",
    "KOI8-R",
    "KOI8-U",
    "KSC",
    "MacArabic",
    "MacCentralEurope",
    "MacCroatian",
    "MacCyrillic",
    "MacGreek",
    "MacHebrew",
    "MacIceland",
    "Macintosh",
    "MacRoman",
    "MacRomania",
    "MacThai",
    "MacTurkish",
    "MacUkraine",
    "OEM-Arabic",
    "OEM-Baltic",
    "OEM-CanadianFrench",
    "OEM-Cyrillic",
    "OEM-Greek",
    "OEM-Hebrew",
    "OEM-Icelandic",
    "OEM-LatinI",
    "OEM-LatinII",
    "OEM-ModernGreek",
    "OEM-MultilingualLatinI",
    "OEM-MultlingualLatinI+EuroSymbol",
    "OEM-Nordic",
    "OEM-Portuguese",
    "OEM-Russian",
    "OEM-Turkish",
    "SHIFT_JIS",
    "TIS-620",
    "UHC",
    "UTF-8",
    "VISCII",
};

bool stateless(const nbuffer& name) {
    return std::any_of(std::begin(STATELESS), std::end(STATELESS),
                       [&](const char* known) { return equals_nocase(name, wrap(known)); });
}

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

// The pieces converted on a pool. Each thread converts with clones of the job's converters,
// which serialise their own state, and appends its pieces' output to one block of its own:
// a few large blocks, which the system gives huge pages, instead of one fresh block a piece.
class CPoolConversion : public TOrderedWork {
public:
    CPoolConversion(const bbuffer& bytes, const ConvPiecesJob& job,
                    const std::vector<uint32_t>& bounds, uint32_t threads)
        : bytes(bytes), job(job), bounds(bounds), pieces(bounds.size() - 1), workers(threads) {}

    void StartWorker(uint32_t w) override {
        Worker& k = workers[w];
        k.decoder = counted_ptr<TTextConv>(job.decoder.Clone());
        // The encoder is unused when the run writes the units itself.
        k.encoder = job.output_wide ? k.decoder : counted_ptr<TTextConv>(job.encoder.Clone());
        k.piece.emplace(job, *k.decoder, *k.encoder, bytes.is_borrowing());
    }
    void Do(uint32_t w, uint32_t i) override {
        if (failed)
            return;
        Worker& k = workers[w];
        Piece& p = pieces[i];
        p.worker = w;
        p.at = k.out.size();
        try {
            p.text = k.piece->Convert(bytes, bounds[i], bounds[i + 1], k.out);
        } catch (const vlExp&) {
            failed = true;
            return;
        }
        p.size = k.out.size() - p.at;
        // After a thread's first piece, room for its share of the input as that piece
        // foretells it.
        if (p.at == 0)
            reserve_for(k.out, bounds[i + 1] - bounds[i], bytes.size() / workers.size());
    }
    void EndWorker(uint32_t w) override {
        // The output stays until it is written.
        Worker& k = workers[w];
        k.piece.reset(); // before the converters it uses
        k.encoder = counted_ptr<TTextConv>();
        k.decoder = counted_ptr<TTextConv>();
    }
    void Deliver(uint32_t) override {}
    bool StopRequested() override { return failed; }

    // Emits the lead and the pieces in order, as ConvertPieces gives them joined; false, with
    // nothing emitted, where that is false.
    bool Emit(const std::function<void(const uint8_t*, uint32_t)>& emit) const {
        if (failed ||
            std::none_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.text; }))
            return false;
        emit(job.lead.data(), job.lead.size());
        for (const Piece& p : pieces)
            emit(workers[p.worker].out.data() + p.at, p.size);
        return true;
    }

private:
    // A cache line each: threads write their own all the time.
    struct alignas(64) Worker {
        counted_ptr<TTextConv> decoder, encoder;
        std::optional<CPieceConverter> piece;
        bbuffer out;
    };
    struct Piece {
        uint32_t worker = 0, at = 0, size = 0;
        bool text = false;
    };

    const bbuffer& bytes;
    const ConvPiecesJob& job;
    const std::vector<uint32_t>& bounds;
    std::vector<Piece> pieces;
    std::vector<Worker> workers;
    std::atomic<bool> failed{false};
};

} // namespace

bool ConvertsInPieces(const nbuffer& from, const nbuffer& to, bool output_wide,
                      TTextConv& encoder) {
    if (!stateless(from) || (!output_wide && !stateless(to)))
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
                         const std::function<void(const uint8_t*, uint32_t)>& emit) {
    std::vector<uint32_t> bounds{0};
    const uint32_t step = std::max(job.piece_bytes, 1u);
    while (bounds.back() < bytes.size())
        bounds.push_back(piece_end(bytes, bounds.back(), step));
    const uint32_t pieces = uint32_t(bounds.size() - 1);
    threads = std::max(1u, std::min(threads, pieces));
    CPoolConversion work(bytes, job, bounds, threads);
    COrderedPool::Run(work, pieces, threads);
    return work.Emit(emit);
}

} // namespace Vell
