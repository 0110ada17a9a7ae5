// The regex rebuild of a large UTF-8 input without its whole text in wide form: written to
// standard output as it is made where the rebuilt text surely encodes (the input then never
// copied, a mapped one only read, and no output block made), else rebuilt over the input's
// own bytes and written whole.
#include "lanes/byte_pieces.h"
#include "lanes/lane.h"
#include "lanes/regex_pieces_rules.h"

#include <algorithm>

namespace Vell {

bool RegexPiecesApply(const Job& job) {
    return !job.output.preview && job.mode == FindMode::Regex && !job.force && job.SameEncoding() &&
           !job.input_wide && regex_splits_at_lines(job.regex) &&
           job.input_converter->IsStrictUtf8() && job.output_converter->IsStrictUtf8() &&
           TTextConv::KeepsBytes(job.output_encoding);
}

bool HasSurrogate(const wbuffer& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char16_t u) { return u >= 0xD800 && u <= 0xDFFF; });
}

namespace {

// Large enough, from the job alone; the bytes' validity is the lane's to ask.
bool large_pieces(const Job& job, InputFacts& facts) {
    return RegexPiecesApply(job) && !job.words && facts.Size() >= job.Limits().pieces_from;
}

Outcome rebuild(const Job& job, InputFacts& facts, TSource& source, TByteSink& sink,
                TLaneReport& report, LaneId lane, bool stream) {
    bbuffer& bytes = *source.bytes;
    const bool marked = facts.Marked();
    const PatternSource pattern = job.Source();
    BytePiecesJob pieces{job.regex,
                         pattern,
                         job.replacement,
                         !job.expand,
                         *job.input_converter,
                         *job.output_converter,
                         job.SplitThreads(bytes.size()),
                         job.Limits().piece_bytes};
    report.Begin(lane);
    if (stream) {
        sink.Prepare();
        pieces.stream = [&](const uint8_t* p, uint32_t n) { sink.Put(p, n); };
    }
    uint32_t count = 0;
    try {
        count = RebuildUtf8Pieces(bytes, marked, !marked && job.Utf8SignatureDue(), pieces);
    } catch (const encodeExp& e) {
        // Only a replacement can leave a unit that does not encode.
        report.Fail("[ERROR] failed encoding", e);
        return Outcome::Ended(true);
    }
    if (stream)
        return Outcome::Delivered(count);
    return SendWhole(job, sink, bytes, count);
}

class CRegexPiecesStreamLane : public Lane {
public:
    LaneId Id() const override { return LaneId::RegexPiecesStream; }
    bool Takes(const Job& job, InputFacts& facts) const override {
        const uint32_t threads = job.SplitThreads(facts.Size());
        // FourByte first: one pass then tells validity too.
        return job.output.filter && !HasSurrogate(job.replacement) && large_pieces(job, facts) &&
               !facts.FourByte(threads) && facts.Utf8Valid(threads);
    }
    Outcome Run(const Job& job, InputFacts& facts, TSource& source, TByteSink& sink,
                TLaneReport& report) const override {
        return rebuild(job, facts, source, sink, report, Id(), true);
    }
};

class CRegexPiecesOverwriteLane : public Lane {
public:
    LaneId Id() const override { return LaneId::RegexPiecesOverwrite; }
    bool Takes(const Job& job, InputFacts& facts) const override {
        return large_pieces(job, facts) && facts.Utf8Valid(job.SplitThreads(facts.Size()));
    }
    Outcome Run(const Job& job, InputFacts& facts, TSource& source, TByteSink& sink,
                TLaneReport& report) const override {
        return rebuild(job, facts, source, sink, report, Id(), false);
    }
};

} // namespace

const Lane& RegexPiecesStreamLane() {
    static const CRegexPiecesStreamLane lane;
    return lane;
}

const Lane& RegexPiecesOverwriteLane() {
    static const CRegexPiecesOverwriteLane lane;
    return lane;
}

} // namespace Vell
