// The report lines of a run on standard error ("[ERROR] ...", "[RECOVERED] ..."), used by the
// pipeline and the recovery run. Standard output is flushed before each, so that the two
// streams keep their order in one terminal or log.
#pragma once

#include "runtime/buffer.h"
#include "runtime/exceptions.h"

namespace Vell {

// Writes `line` (its own "\n" included) to standard error.
void WriteReport(const nbuffer& line);

// The failure report for one input: `what` + " file: " + path, or `what` + " standard input"
// when `path` is null, then "\n@ " + the error's text + "\n".
nbuffer FailureReport(const char* what, const nbuffer* path, const vlExp& e);

} // namespace Vell
