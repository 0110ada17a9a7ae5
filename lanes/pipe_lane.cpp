// Standard input that arrives through a pipe, to standard output, in the literal lane or in
// the regex pieces' (cut after line feeds): rebuilt a piece at a time as it comes, its text
// written once the input has ended well. -force decodes undecodable bytes instead, -fic with a
// character that folds into the needle is the whole text's, and later -encin names take an
// input the first does not decode, so these go the ordinary way, as does an input that ends
// within the first pieces (left to the read as the source's head).
#include "fs/std_streams.h"
#include "lanes/byte_pieces.h"
#include "lanes/lane.h"
#include "lanes/literal_shortcut.h"
#include "lanes/pieces.h"
#include "lanes/pipe_pieces.h"
#include "lanes/regex_pieces_rules.h"
#include "lanes/utf8_pieces.h"
#include "textconv/signature.h"

#include <algorithm>
#include <cstring>

namespace Vell {

namespace {

class CPipePiecesLane : public Lane {
public:
    LaneId Id() const override { return LaneId::PipePieces; }
    bool ReadsBytes() const override { return false; }

    bool Takes(const Job& job, InputFacts& facts) const override {
        return facts.IsStdin() && !job.later_names && job.output.filter && !job.output.preview &&
               !job.force &&
               (job.Literal().TakesPieces() ||
                (RegexPiecesApply(job) && !HasSurrogate(job.replacement))) &&
               StandardInputStreams();
    }

    Outcome Run(const Job& job, InputFacts&, TSource& source, TByteSink& sink,
                TLaneReport& report) const override {
        const CLiteralShortcut& shortcut = job.Literal();
        const bool literal = shortcut.TakesPieces();
        const LaneLimits& limits = job.Limits();
        const PatternSource pattern = job.Source();
        // A regex's chunk is as large as a file whose rebuild is shared over threads.
        const uint32_t chunk =
            literal ? limits.pieces_from : std::max(limits.pieces_from, limits.split_from);
        const uint32_t threads = literal ? 1 : ChunkThreads(job.AllowedThreads());
        // Only a regex rebuild can fail to encode, and its error names a unit of the whole text.
        PipePiecesJob pieces{limits.pieces_from, chunk, nullptr, nullptr, !literal, nullptr};
        pieces.begin = [&] {
            report.Begin(Id());
            sink.Prepare();
        };
        pieces.cut = [&](const uint8_t* p, uint32_t held) {
            if (literal)
                return shortcut.PieceEnd(p, held);
            const void* feed = memrchr(p, '\n', held);
            return feed ? uint32_t(static_cast<const uint8_t*>(feed) - p) + 1 : 0;
        };
        const auto undecodable = [&](const bbuffer& piece, uint64_t at) {
            try {
                job.input_converter->MBtoWCStrict(as_text(piece));
            } catch (const decodeExp& e) {
                throw FromInputStart(e, "byte offset", at);
            }
        };
        pieces.rebuild = [&](const bbuffer& piece, uint64_t at, uint64_t units,
                             const PieceEmitter& emit) {
            // A leading mark is not text: it goes out first, as the whole input's lanes write it.
            const bool marked = at == 0 && StartsWithUtf8Signature(piece.data(), piece.size());
            if (literal) {
                const uint32_t skip = marked ? sizeof UTF8_SIGNATURE : 0;
                emit(piece.data(), skip);
                const uint32_t n = shortcut.StreamPiece(piece.substr(skip), emit);
                if (n == npos)
                    undecodable(piece.substr(skip), at + skip);
                return n;
            }
            const Utf8Check check = CheckUtf8(piece, threads, true);
            if (!check.valid)
                undecodable(piece, at);
            BytePiecesJob rebuild{job.regex,
                                  pattern,
                                  job.replacement,
                                  !job.expand,
                                  *job.input_converter,
                                  *job.output_converter,
                                  threads,
                                  limits.piece_bytes};
            // Where a match might split a surrogate pair, the piece is rebuilt whole first, so
            // that none of it goes out when it does not encode.
            if (!check.four_byte) {
                rebuild.stream = emit;
                bbuffer view = piece; // left as it is
                return RebuildUtf8Pieces(view, marked, false, rebuild);
            }
            bbuffer own(piece.data(), piece.size());
            try {
                const uint32_t n = RebuildUtf8Pieces(own, marked, false, rebuild);
                emit(own.data(), own.size());
                return n;
            } catch (const encodeExp& e) {
                throw FromInputStart(e, "position", units);
            }
        };
        uint32_t count = 0;
        bbuffer head;
        try {
            if (!StreamPipePieces(pieces, head, count)) {
                source.head = std::move(head);
                return Outcome::Declined();
            }
        } catch (const decodeExp& e) {
            report.Fail("[ERROR] failed decoding", e, true);
            return Outcome::Ended();
        } catch (const encodeExp& e) {
            // Only a replacement can leave a unit that does not encode.
            report.Fail("[ERROR] failed encoding", e);
            return Outcome::Ended(true);
        }
        return Outcome::Delivered(count);
    }
};

} // namespace

const Lane& PipePiecesLane() {
    static const CPipePiecesLane lane;
    return lane;
}

} // namespace Vell
