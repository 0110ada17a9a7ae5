// The one chooser of lanes: an ordered table, asked in turn for every input, and the only
// place that applies -debug's forcing and prints its "NAME: lane LANE" lines. The whole text
// takes whatever the others decline.
#pragma once

#include "lanes/lane.h"

#include <cstddef>
#include <functional>

namespace Vell {

// Runs the first lane that takes the input, of those that work on its file before any read
// (`read` false) or of those that work on its bytes (`read` true, `source.bytes` set and
// `facts` told of them). Declined when no lane before the read takes it; after the read the
// whole text always does.
Outcome RunLanes(bool read, const Job& job, InputFacts& facts, TSource& source, TByteSink& sink,
                 TLaneReport& report);

// The threads for a run's files: one unless files are rewritten in place (standard output and
// a preview take one input's text after another), at most -j, one per core and one per file.
// With -debug, `say` is told the run's line when the files go on a pool.
uint32_t FileThreads(const Job& job, size_t inputs, const std::function<void(const nbuffer&)>& say);

} // namespace Vell
