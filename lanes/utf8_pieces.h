// The UTF-8 check of a large input spread over threads, before a lane rebuilds its bytes: the
// parts are cut before characters, so the verdict is the one TTextConv::IsValidUtf8 gives the
// whole.
#pragma once

#include "runtime/buffer.h"
#include "textconv/utf8_check.h"

#include <cstdint>

namespace Vell {

// Checks `bytes` as TTextConv::IsValidUtf8 does (which also refuses a text of more units than
// a wide text holds), on `threads` threads (1: on the calling thread alone). `four_byte` is
// looked for only when asked, and is false otherwise.
Utf8Check CheckUtf8(const bbuffer& bytes, uint32_t threads, bool want_four_byte);

} // namespace Vell
