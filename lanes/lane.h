// Lane: one way of processing an input, from its bytes (or its file, before any read) to its
// output. The chooser (planner.h) asks each lane in turn whether it takes an input and runs
// the first that does; every lane gives the very bytes, counts and reports the whole text
// gives, so the choice changes how an input is processed, never its result.
//
// A lane reads the job and the input's facts, writes through the sink, and tells the run what
// happened through the report and its Outcome. Where the output goes is decided in Takes, from
// the job's output; Run writes to the sink it is given.
#pragma once

#include "fs/open_file.h"
#include "lanes/facts.h"
#include "lanes/job.h"
#include "lanes/lane_names.h"
#include "lanes/sink.h"
#include "runtime/buffer.h"
#include "runtime/exceptions.h"

#include <cstdint>
#include <optional>

namespace Vell {

// The input a lane works on: its file, opened on demand, and its bytes once read.
class TSource {
public:
    virtual ~TSource() = default;
    // Opens the named input's file (once; later calls say how the first went): false when
    // the input ends here, reported. Failures are thrown.
    virtual bool Open() = 0;
    virtual COpenFile& File() = 0;

    // The input as read, which a lane may rebuild in place; none before the read.
    bbuffer* bytes = nullptr;
    // Standard input read ahead by a lane that then declined it: the read takes it from here.
    std::optional<bbuffer> head;
};

// What a lane made of an input.
struct Outcome {
    bool taken = false;     // false: declined, nothing written nor reported by the lane
    uint32_t count = 0;     // the replacements in the output
    bool replaced = false;  // there were replacements, whether or not they were written
    bool delivered = false; // the output was written or shown: its count counts
    static Outcome Declined() { return {}; }
    // Taken, with nothing written: an error, or nothing to write.
    static Outcome Ended(bool replaced = false) { return {true, 0, replaced, false}; }
    // Taken, the output with `count` replacements written or shown.
    static Outcome Delivered(uint32_t count) { return {true, count, count != 0, true}; }
};

// The run's side of one input's reports: errors go in the order they are made, the count and
// the rest once the lane is done (the run loop adds them to the input's report).
class TLaneReport {
public:
    virtual ~TLaneReport() = default;
    // From here the input is `lane`'s: -debug names it (the chooser's line, defined with the
    // chooser). Called at most once, before the lane's first output or error report; a lane
    // that ends with an error before it takes the input (a file that does not open, bytes that
    // do not decode) does not call it, and -debug then names no lane.
    void Begin(LaneId lane);
    // The input ends in this error: `what` is the report's opening ("[ERROR] failed
    // decoding"), `undecoded` says that its bytes did not decode.
    virtual void Fail(const char* what, const vlExp& e, bool undecoded = false) = 0;
    // The input's bytes were read: `size` of them.
    virtual void Read(uint64_t size) = 0;

protected:
    // A line on standard error among the input's reports.
    virtual void Trace(const nbuffer& line) = 0;
    // The input as reports name it.
    virtual nbuffer Label() const = 0;

private:
    friend Outcome RunLanes(bool read, const Job& job, InputFacts& facts, TSource& source,
                            TByteSink& sink, TLaneReport& report);
    bool trace = false; // set by the chooser from -debug
};

class Lane {
public:
    virtual ~Lane() = default;
    // The lane's name as -debug prints it; a lane that runs as one of several names (the whole
    // text spliced or split) says which in its report's Begin.
    virtual LaneId Id() const = 0;
    // Whether the lane reads the input's bytes (after the read) or its file (before).
    virtual bool ReadsBytes() const { return true; }
    // Whether the lane needs bytes of its own: a borrowed input (a mapped file) may change while
    // it is read, which the lanes that read each byte once, or copy their pieces, can bear.
    virtual bool OwnsBytes() const { return false; }
    // Pure: whether the lane takes this input, from the job and the facts (measuring a lazy
    // fact at most); it opens, writes and reports nothing.
    virtual bool Takes(const Job& job, InputFacts& facts) const = 0;
    // Processes the input. A lane may still decline here, before anything is written or
    // reported, where only the work shows that it does not apply.
    virtual Outcome Run(const Job& job, InputFacts& facts, TSource& source, TByteSink& sink,
                        TLaneReport& report) const = 0;
};

// The end of a lane that made the whole output, already encoded with its mark or signature:
// written, unless it goes to a file and nothing was replaced.
Outcome SendWhole(const Job& job, TByteSink& sink, const bbuffer& out, uint32_t count);
// As SendWhole, for the bytes a byte lane rebuilt: the input's mark (`marked`), or a signature
// owed, is put back in front first.
Outcome SendBytes(const Job& job, TByteSink& sink, bbuffer& out, uint32_t count, bool marked);

} // namespace Vell
