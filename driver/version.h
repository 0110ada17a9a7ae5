// The version line of qln --version.
#pragma once

namespace Vell {

// Writes "qln 2.3.5.0312 (Tcl <version>, ICU <version>)" and a line feed to standard output,
// naming the libraries in use, and flushes it.
void PrintVersion();

} // namespace Vell
