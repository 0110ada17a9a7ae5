// Internal to lanes/: when a regex rebuild may go piece by piece on UTF-8 bytes, from the job
// alone: the regex pieces of a whole input and of standard input arriving through a pipe.
#pragma once

#include "lanes/job.h"

namespace Vell {

// A UTF-8 input in the regex mode whose matches stay inside lines, written back as UTF-8
// without -force: decoding it and encoding it again gives back its very bytes, so pieces cut
// after line feeds give exactly what the whole text gives.
bool RegexPiecesApply(const Job& job);
// A unit of a surrogate pair in `text`: a rebuild with it may not encode, so its output is held
// until it does.
bool HasSurrogate(const wbuffer& text);

} // namespace Vell
