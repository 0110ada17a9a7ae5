// The table of lanes, in the order they are asked: the narrow and fast ones first, each
// declining what it cannot give byte for byte, the whole text last.
#include "lanes/planner.h"

namespace Vell {

// Each lane's one instance, in its own file.
const Lane& SpanRewriteLane();
const Lane& PipePiecesLane();
const Lane& LiteralPiecesLane();
const Lane& LiteralStreamLane();
const Lane& RegexRuledOutLane();
const Lane& RegexPiecesStreamLane();
const Lane& RegexPiecesOverwriteLane();
const Lane& ConvPiecesLane();
const Lane& ByteLiteralLane();
const Lane& ByteLiteralPreviewLane();
const Lane& WholeTextLane();

namespace {

using LaneOf = const Lane& (*)();

const LaneOf LANES[] = {
    SpanRewriteLane,          // a same-length literal rewritten at its spans, read in pieces
    PipePiecesLane,           // standard input rebuilt in pieces as it arrives
    LiteralPiecesLane,        // a literal's bytes rebuilt on a pool to standard output
    LiteralStreamLane,        // ... on the calling thread
    RegexRuledOutLane,        // a pattern that cannot match: the bytes pass as they are
    RegexPiecesStreamLane,    // UTF-8 regex pieces written to standard output as made
    RegexPiecesOverwriteLane, // ... written back over the input's bytes
    ConvPiecesLane,           // a conversion between stateless encodings, in pieces
    ByteLiteralLane,          // a literal replaced on the whole input's bytes
    ByteLiteralPreviewLane,   // ... and previewed
    WholeTextLane,            // the whole text: decoded, replaced, encoded (or spliced)
};

// The whole text takes what every other lane declines, forced or not.
bool allowed(const Job& job, const Lane& lane) {
    return &lane == &WholeTextLane() || job.Allows(lane.Id());
}

} // namespace

void TLaneReport::Begin(LaneId lane) {
    if (!trace)
        return;
    nbuffer m = Label();
    m.append(": lane ");
    m.append(LaneName(lane));
    m.push_back('\n');
    Trace(m);
}

Outcome RunLanes(bool read, const Job& job, InputFacts& facts, TSource& source, TByteSink& sink,
                 TLaneReport& report) {
    report.trace = job.lanes.trace;
    for (LaneOf lane_of : LANES) {
        const Lane& lane = lane_of();
        if (lane.ReadsBytes() != read || !allowed(job, lane))
            continue;
        if (lane.OwnsBytes() && source.bytes->is_borrowing()) {
            // Measured again on the copy: the borrowed bytes may have changed meanwhile.
            source.bytes->reserve(source.bytes->size());
            facts.Read(*source.bytes);
        }
        if (!lane.Takes(job, facts))
            continue;
        if (const Outcome outcome = lane.Run(job, facts, source, sink, report); outcome.taken)
            return outcome;
    }
    return Outcome::Declined();
}

uint32_t FileThreads(const Job& job, size_t inputs,
                     const std::function<void(const nbuffer&)>& say) {
    if (!job.output.RewritesFiles() || inputs < 2 || !job.Allows(LaneId::FilePool))
        return 1;
    const uint32_t n = job.AllowedThreads();
    const uint32_t threads = inputs < n ? uint32_t(inputs) : n;
    if (threads > 1 && job.lanes.trace)
        say(nbuffer("(run): lane file-pool\n"));
    return threads;
}

} // namespace Vell
