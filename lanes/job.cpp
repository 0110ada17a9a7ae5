// The job's rules that more than one lane applies: the encodings, the signature, the threads.
#include "lanes/job.h"

#include "lanes/literal_shortcut.h"
#include "textconv/signature.h"

#include <algorithm>
#include <sched.h>
#include <unistd.h>

namespace Vell {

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
    return marked || (count && Utf8SignatureDue()) ? bbuffer(UTF8_SIGNATURE, sizeof UTF8_SIGNATURE)
                                                   : bbuffer();
}

uint32_t Job::AllowedThreads() const {
    // The cores this process may run on, which a container or taskset may make fewer than
    // those online.
    cpu_set_t cores;
    const long online = lanes.limits.cores ? long(lanes.limits.cores)
                        : sched_getaffinity(0, sizeof cores, &cores) == 0
                            ? long(CPU_COUNT(&cores))
                            : sysconf(_SC_NPROCESSORS_ONLN);
    uint32_t n = online > 0 ? uint32_t(online) : 1;
    if (jobs != 0 && jobs < n)
        n = jobs;
    return n;
}

uint32_t Job::SplitThreads(uint32_t size) const {
    const uint32_t large = lanes.limits.split_from;
    if (worker || size < large)
        return 1;
    return std::min(AllowedThreads(), std::max(2u, size / large));
}

uint32_t Job::RegexSplitThreads(uint32_t size) const {
    return regex_splits_at_lines(regex) && !words ? SplitThreads(size) : 1;
}

} // namespace Vell
