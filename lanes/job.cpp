// The job's rules that more than one lane applies: the encodings, the signature, the threads.
#include "lanes/job.h"

#include "lanes/literal_shortcut.h"
#include "lanes/pieces.h"
#include "textconv/signature.h"

namespace Vell {

// Turns the switches into the answers lanes ask for: the signature rules build on SignatureDue,
// and the thread counts hand the job's limits and -j to the piece engine.
Job::Job(const JobOptions& options, Output output, bool worker)
    : JobOptions(options), output(output), worker(worker),
      literal(std::make_shared<const CLiteralShortcut>(options)) {}

bool Job::SameEncoding() const {
    return mode != FindMode::Any && input_wide == output_wide &&
           equals_nocase(input_encoding, output_encoding);
}

bool Job::Utf8SignatureDue() const {
    return SignatureDue() && equals_nocase(output_encoding, wrap("utf-8"));
}

bbuffer Job::ByteLead(bool marked, uint32_t count) const {
    // A marked input keeps its mark even when count is 0; an unmarked one gains a signature only
    // when count is nonzero and one is due.
    return marked || (count && Utf8SignatureDue()) ? bbuffer(UTF8_SIGNATURE, sizeof UTF8_SIGNATURE)
                                                   : bbuffer();
}

uint32_t Job::AllowedThreads() const {
    return Vell::AllowedThreads(lanes.limits.cores, jobs);
}

uint32_t Job::SplitThreads(uint32_t size) const {
    return Vell::SplitThreads(size, lanes.limits, jobs, worker);
}

uint32_t Job::RegexSplitThreads(uint32_t size) const {
    // With -word the rebuild stays on one thread, even for a pattern that splits at lines.
    return regex_splits_at_lines(regex) && !words ? SplitThreads(size) : 1;
}

} // namespace Vell
