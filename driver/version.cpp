// qln's version and those of the two libraries that decide its results: Tcl's regex engine
// and case mapping, ICU's code-page converters.
#include "driver/version.h"

#include "runtime/buffer.h"
#include "search/engine_version.h"
#include "textconv/library_version.h"

#include <cstdio>

namespace Vell {

void PrintVersion() {
    nbuffer line("qln 2.3.5.0312 (Tcl ");
    line.append(RegexEngineVersion());
    line.append(", ICU ");
    line.append(ConverterLibraryVersion());
    line.append(")\n");
    std::fwrite(line.c_str(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace Vell
