// A UTF-8 input in which the pattern provably has no match: its bytes pass as they are, the
// text never decoded.
#include "lanes/lane.h"
#include "lanes/literal_shortcut.h"
#include "textconv/signature.h"

namespace Vell {

namespace {

class CRegexRuledOutLane : public Lane {
public:
    LaneId Id() const override { return LaneId::RegexRuledOut; }
    bool Takes(const Job& job, InputFacts& facts) const override {
        return !job.output.preview && job.Literal().RulesOut(*facts.Bytes(), job.regex, facts);
    }
    Outcome Run(const Job& job, InputFacts& facts, TSource& source, TByteSink& sink,
                TLaneReport& report) const override {
        bbuffer& bytes = *source.bytes;
        const bool marked = facts.Marked();
        if (marked)
            bytes.erase(0,
                        sizeof UTF8_SIGNATURE); // the lane writes it again, as the whole text does
        report.Begin(Id());
        return SendBytes(job, sink, bytes, 0, marked);
    }
};

} // namespace

const Lane& RegexRuledOutLane() {
    static const CRegexRuledOutLane lane;
    return lane;
}

} // namespace Vell
