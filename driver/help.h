// The help screen shown for -h, -? or a command line without a complete operation, and the
// longer one of --help.
#pragma once

namespace Vell {

// Writes the help screen to standard output and flushes it.
void PrintHelp();

// --help: the help screen, then the switches qln has on Linux, and a flush.
void PrintLongHelp();

} // namespace Vell
