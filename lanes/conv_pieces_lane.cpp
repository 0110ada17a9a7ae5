// A large input converted to another encoding, both without state, a piece at a time. It
// declines, with nothing done, where a piece fails: the whole text then gives the run's result
// and report as it always did.
#include "lanes/conv_pieces.h"
#include "lanes/lane.h"
#include "textconv/signature.h"

#include <algorithm>

namespace Vell {

namespace {

// Room for the output of `total` input bytes as a first piece of about `piece` bytes that
// made `made` foretells it, at most twice the input.
uint32_t foretold_room(uint64_t made, uint64_t piece, uint64_t total) {
    const uint64_t estimate = made * total / std::max<uint64_t>(piece, 1);
    return uint32_t(
        std::min<uint64_t>({estimate + estimate / 16 + 64, 2 * total + 64, UINT32_MAX / 2}));
}

// The signature the run writes before a converted file's text.
bbuffer lead_of(const Job& job) {
    static const uint8_t LE_MARK[] = {0xFF, 0xFE}, BE_MARK[] = {0xFE, 0xFF};
    if (job.output_wide && job.SignatureDue())
        return bbuffer(job.output_big_endian ? BE_MARK : LE_MARK, 2);
    if (!job.output_wide && job.Utf8SignatureDue())
        return bbuffer(UTF8_SIGNATURE, sizeof UTF8_SIGNATURE);
    return bbuffer();
}

class CConvPiecesLane : public Lane {
public:
    LaneId Id() const override { return LaneId::ConvPieces; }

    bool Takes(const Job& job, InputFacts& facts) const override {
        return !job.output.preview && job.mode == FindMode::Any && !job.replace_given &&
               !job.input_wide && facts.Size() >= job.Limits().pieces_from &&
               ConvertsInPieces(job.input_encoding, job.output_encoding, job.output_wide,
                                *job.output_converter);
    }

    Outcome Run(const Job& job, InputFacts&, TSource& source, TByteSink& sink,
                TLaneReport& report) const override {
        const bbuffer& bytes = *source.bytes;
        const bool to_stdout = job.output.filter;
        const bbuffer lead = lead_of(job);
        const ConvPiecesJob pieces{*job.input_converter,    *job.output_converter, job.force,
                                   job.output_wide,         job.output_big_endian, lead,
                                   job.Limits().piece_bytes};
        // Large inputs have their pieces converted side by side, each once: to standard output
        // they are written in order (strictly, unless the bytes are vouched for, once all have
        // converted), never joined; a file is rewritten from one block, dropped on a refusal.
        const uint32_t threads = job.SplitThreads(bytes.size());
        bbuffer out;
        if (threads > 1) {
            bool begun = false;
            uint32_t blocks = 0;
            try {
                const bool done = ConvertPiecesOnPool(
                    bytes, pieces, threads,
                    [&](const uint8_t* p, uint32_t n) {
                        if (!to_stdout) {
                            // Room for the whole output as the first piece after the lead
                            // foretells it, so the block is not grown and copied again and again.
                            if (blocks++ == 1)
                                out.reserve(foretold_room(n, pieces.piece_bytes, bytes.size()));
                            out.append(p, n);
                            return;
                        }
                        if (!begun)
                            report.Begin(Id());
                        begun = true;
                        sink.Put(p, n);
                    },
                    !to_stdout);
                if (!done)
                    return Outcome::Declined();
                if (to_stdout) {
                    if (!begun)
                        report.Begin(Id());
                    return Outcome::Ended();
                }
            } catch (const decodeExp& e) {
                // A refusal comes back as false before anything is written, unless the pieces
                // stream: then only an input changed since it was scanned, or a converter that
                // fails of itself, comes here.
                report.Fail("[ERROR] failed decoding", e, true);
                return Outcome::Ended();
            } catch (const encodeExp& e) {
                report.Fail("[ERROR] failed encoding", e);
                return Outcome::Ended();
            }
        } else if (!ConvertPieces(bytes, pieces, out)) {
            return Outcome::Declined();
        }
        report.Begin(Id());
        sink.Write(out);
        return Outcome::Ended();
    }
};

} // namespace

const Lane& ConvPiecesLane() {
    static const CConvPiecesLane lane;
    return lane;
}

} // namespace Vell
