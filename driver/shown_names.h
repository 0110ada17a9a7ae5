// How file names appear in the reports and in the preview's headers: into a pipe or a file byte
// for byte, as scripts read them; on a terminal with their control characters escaped, as ls
// shows them, so that a name can neither move the cursor nor pass for a line of its own.
#pragma once

#include "runtime/buffer.h"

#include <cstdio>

namespace Vell {

// `name` with each control character (C0, DEL, and C1 as UTF-8 encodes it) escaped: \a \b \t
// \n \v \f \r by letter, the others as \ and three octal digits a byte; a backslash becomes \\.
// Example: "a\nb\033" gives "a\\nb\\033".
nbuffer EscapedName(const nbuffer& name);

// `text` with every occurrence of `name` escaped, for a message that quotes the name among its
// own lines.
nbuffer EscapedNameIn(const nbuffer& text, const nbuffer& name);

// `name` as written to `stream` (standard output or standard error): escaped on a terminal.
nbuffer ShownName(const nbuffer& name, std::FILE* stream);

// `text` as written to `stream`: EscapedNameIn on a terminal.
nbuffer WithShownName(const nbuffer& text, const nbuffer& name, std::FILE* stream);

} // namespace Vell
