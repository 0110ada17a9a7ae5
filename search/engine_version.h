// The version of the regular-expression engine in use, for qln --version.
#pragma once

#include "runtime/buffer.h"

namespace Vell {

// The Tcl library's version as it reports itself at run time, such as "8.6.13" (an alpha or
// beta release reads "8.7a5" or "8.7b1").
nbuffer RegexEngineVersion();

} // namespace Vell
