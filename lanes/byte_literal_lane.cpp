// The UTF-8 literal lanes on a whole input's bytes: streamed to standard output as made (on a
// pool, or on the calling thread), or replaced in the bytes and written whole; a preview
// shows the same rebuild, its diff made from the bytes with no wide text at all.
#include "lanes/lane.h"
#include "lanes/literal_shortcut.h"
#include "search/byte_edits.h"
#include "textconv/signature.h"

namespace Vell {

namespace {

// To standard output the result goes out in blocks as it is made: neither the input (perhaps
// mapped) is copied nor the output held whole. `threads` may share the work.
Outcome stream(const Job& job, InputFacts& facts, TSource& source, TByteSink& sink,
               TLaneReport& report, LaneId lane, uint32_t threads) {
    uint32_t count = 0;
    bool begun = false;
    const auto out = [&](const uint8_t* p, uint32_t n) {
        if (!begun)
            report.Begin(lane);
        begun = true;
        sink.Put(p, n);
    };
    if (!job.Literal().Stream(*source.bytes, count, out, threads, &facts))
        return Outcome::Declined();
    if (!begun)
        report.Begin(lane);
    return Outcome::Delivered(count);
}

bool streams(const Job& job) {
    return job.output.filter && !job.output.preview;
}

class CLiteralPiecesLane : public Lane {
public:
    LaneId Id() const override { return LaneId::LiteralPieces; }
    bool Takes(const Job& job, InputFacts& facts) const override {
        return streams(job) && job.Literal().Pools(*facts.Bytes(), job.SplitThreads(facts.Size()));
    }
    Outcome Run(const Job& job, InputFacts& facts, TSource& source, TByteSink& sink,
                TLaneReport& report) const override {
        return stream(job, facts, source, sink, report, Id(), job.SplitThreads(facts.Size()));
    }
};

class CLiteralStreamLane : public Lane {
public:
    LaneId Id() const override { return LaneId::LiteralStream; }
    bool Takes(const Job& job, InputFacts&) const override { return streams(job); }
    Outcome Run(const Job& job, InputFacts& facts, TSource& source, TByteSink& sink,
                TLaneReport& report) const override {
        // The pieces' threads, where they were allowed and declined, check the bytes.
        const uint32_t threads =
            job.Allows(LaneId::LiteralPieces) ? job.SplitThreads(facts.Size()) : 1;
        return stream(job, facts, source, sink, report, Id(), threads);
    }
};

class CByteLiteralLane : public Lane {
public:
    LaneId Id() const override { return LaneId::ByteLiteral; }
    bool OwnsBytes() const override { return true; }
    bool Takes(const Job& job, InputFacts&) const override { return !job.output.preview; }
    Outcome Run(const Job& job, InputFacts& facts, TSource& source, TByteSink& sink,
                TLaneReport& report) const override {
        bbuffer& bytes = *source.bytes;
        const bool marked = facts.Marked();
        uint32_t count = 0;
        if (!job.Literal().Replace(bytes, count, &facts))
            return Outcome::Declined();
        report.Begin(Id());
        return SendBytes(job, sink, bytes, count, marked);
    }
};

// The preview of an input the lane takes, as the real run would go through it. It declines
// where the byte edits do not count what the lane replaced.
class CByteLiteralPreviewLane : public Lane {
public:
    LaneId Id() const override { return LaneId::ByteLiteral; }
    bool OwnsBytes() const override { return true; }
    // Its edits are found case-sensitively, so -fic is the whole text's.
    bool Takes(const Job& job, InputFacts&) const override {
        return job.output.preview && job.mode == FindMode::Literal;
    }
    Outcome Run(const Job& job, InputFacts& facts, TSource& source, TByteSink& sink,
                TLaneReport& report) const override {
        const bbuffer& bytes = *source.bytes;
        const CLiteralShortcut& literal = job.Literal();
        bbuffer after(bytes); // shared: the lane rebuilds into a block of its own
        uint32_t count = 0;
        if (!literal.Replace(after, count, &facts))
            return Outcome::Declined();
        // The lane drops a leading signature, as the decoded path drops the mark.
        const uint32_t mark = facts.Marked() ? sizeof UTF8_SIGNATURE : 0;
        const bbuffer before = wrap(bytes.data() + mark, bytes.size() - mark);
        const TextEdits edits =
            literal_byte_edits(before, literal.Needle(), literal.Replacement().size(), count);
        if (edits.size() != count)
            return Outcome::Declined();
        report.Begin(Id());
        if (count)
            sink.ShowBytes(before, after, edits, count);
        return Outcome::Delivered(count);
    }
};

} // namespace

const Lane& LiteralPiecesLane() {
    static const CLiteralPiecesLane lane;
    return lane;
}

const Lane& LiteralStreamLane() {
    static const CLiteralStreamLane lane;
    return lane;
}

const Lane& ByteLiteralLane() {
    static const CByteLiteralLane lane;
    return lane;
}

const Lane& ByteLiteralPreviewLane() {
    static const CByteLiteralPreviewLane lane;
    return lane;
}

} // namespace Vell
