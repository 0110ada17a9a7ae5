// The run: the compatibility check, the pattern, the list of inputs, then each input through the
// first lane that takes it (the whole text, read, decoded, replaced, encoded and written, takes
// what the others decline), and the reports.
#pragma once

#include "driver/command_line.h"
#include "driver/run_options.h"

namespace Vell {

// Runs the work the switches asked for; returns the exit code: -1 when the run was refused or
// any input ended in an error report, else 0 when anything was replaced, 1 when nothing was.
int Run(const RunOptions& options, const CommandLine& command_line);

} // namespace Vell
