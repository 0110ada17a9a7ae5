// The ends the lanes share.
#include "lanes/lane.h"

namespace Vell {

Outcome SendWhole(const Job& job, TByteSink& sink, const bbuffer& out, uint32_t count) {
    // Only an unfiltered output skips the write when nothing was replaced; with a filter set, the
    // unchanged text is still sent.
    if (!job.output.filter && count == 0)
        return Outcome::Ended();
    // A failed write leaves delivered false and the count 0.
    if (!sink.Write(out))
        return Outcome::Ended(count != 0);
    return Outcome::Delivered(count);
}

Outcome SendBytes(const Job& job, TByteSink& sink, bbuffer& out, uint32_t count, bool marked) {
    const bbuffer lead = job.ByteLead(marked, count);
    if (!lead.empty())
        out.insert(0, lead);
    return SendWhole(job, sink, out, count);
}

} // namespace Vell
