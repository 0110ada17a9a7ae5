// The help screen shown for -h, -? or a command line without a complete operation.
#pragma once

namespace Vell {

// Writes the help screen to standard output and flushes it.
void PrintHelp();

} // namespace Vell
