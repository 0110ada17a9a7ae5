// A file that the UTF-8 literal lane takes, whose replacement keeps the needle's length and
// whose size no signature changes: read a piece at a time and rewritten at its occurrences
// alone, never held whole. Only the first -encin name streams, and so never a file with a NUL
// byte that a later name would read.
#include "lanes/lane.h"
#include "lanes/literal_shortcut.h"

#include <vector>

namespace Vell {

namespace {

class CSpanRewriteLane : public Lane {
public:
    LaneId Id() const override { return LaneId::SpanRewrite; }
    bool ReadsBytes() const override { return false; }

    bool Takes(const Job& job, InputFacts& facts) const override {
        return !facts.IsStdin() && job.output.RewritesFiles() && !job.later_reads_binary &&
               job.Literal().MayStream();
    }

    Outcome Run(const Job& job, InputFacts& facts, TSource& source, TByteSink& sink,
                TLaneReport& report) const override {
        std::vector<uint32_t> starts;
        try {
            if (!source.Open())
                return Outcome::Ended();
            COpenFile& file = source.File();
            bool marked = false;
            const auto verdict = job.Literal().StreamSpans(
                file.Size(),
                [&](uint64_t at, uint8_t* dest, uint64_t count) {
                    return file.ReadPiece(at, dest, count);
                },
                facts.skips_binary, starts, marked);
            if (verdict == CLiteralShortcut::Verdict::Declined ||
                (!marked && job.Utf8SignatureDue()))
                return Outcome::Declined();
            report.Read(file.Size());
            if (verdict == CLiteralShortcut::Verdict::Binary)
                return Outcome::Ended();
            report.Begin(Id());
            if (starts.empty())
                return Outcome::Ended();
        } catch (const vlExp& e) {
            report.Fail("[ERROR] failed reading", e);
            return Outcome::Ended();
        }
        const uint32_t count = uint32_t(starts.size());
        if (!sink.WriteSpans(starts, job.Literal().Replacement()))
            return Outcome::Ended(true);
        return Outcome::Delivered(count);
    }
};

} // namespace

const Lane& SpanRewriteLane() {
    static const CSpanRewriteLane lane;
    return lane;
}

} // namespace Vell
