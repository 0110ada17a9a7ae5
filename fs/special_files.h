// Internal to fs/: refusing FIFOs, devices and sockets where a regular file is wanted, by name
// before anything opens them (opening one can block or act). Used by COpenFile and by the
// whole-file read and write.
#pragma once

#include "runtime/buffer.h"

#include <cstdint>

namespace Vell {

// Throws dirExp `code`: `title`, then "  file name         = " + `name`.
[[noreturn]] void ThrowNotRegular(uint32_t code, const char* title, const nbuffer& name);
// Throws as ThrowNotRegular when `name` (links followed) is neither a regular file nor a
// directory; a name that cannot be examined is left to the open to report.
void RefuseSpecialName(const nbuffer& name, uint32_t code, const char* title);

} // namespace Vell
