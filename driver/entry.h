// The program's entry point up to the pipeline: switches, listings, help, run options.
#pragma once

namespace Vell {

// Runs qln with the process's arguments; returns the exit code (-1, 0 or 1).
int Main(int argc, const char* const* argv);

} // namespace Vell
