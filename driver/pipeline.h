// The run: the compatibility check, the pattern, the list of inputs, then each input handed to
// the lanes (lanes/planner.h chooses the one that processes it), and the reports and totals.
#pragma once

#include "driver/run_options.h"

namespace Vell {

// Runs the work the switches asked for; returns the exit code: -1 when the run was refused or
// any input ended in an error report, else 0 when anything was replaced, 1 when nothing was.
int Run(const RunOptions& options);

} // namespace Vell
