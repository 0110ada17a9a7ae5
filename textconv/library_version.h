// The version of the code-page converter library in use, for qln --version.
#pragma once

#include "runtime/buffer.h"

namespace Vell {

// ICU's version as the loaded library reports it, such as "72.1".
nbuffer ConverterLibraryVersion();

} // namespace Vell
