// The check that a large input is valid UTF-8 before it is rebuilt in pieces, spread over
// threads. Parts are cut only before a byte that begins a character, so each character is
// judged whole by one part and the verdict is the one TTextConv::IsValidUtf8 gives the whole.
#pragma once

#include "runtime/buffer.h"

#include <cstdint>

namespace Vell {

struct Utf8Check {
    bool valid = false;
    bool four_byte = false; // a byte from 0xF0 on; only meaningful when valid
};

// Checks `bytes` as TTextConv::IsValidUtf8 does (which also refuses a text of more units
// than a wide text holds), on `threads` threads (1: on the calling thread alone). `four_byte` is
// looked for only when asked, and is false otherwise.
Utf8Check CheckUtf8(const bbuffer& bytes, uint32_t threads, bool want_four_byte);

// Valid UTF-8 decodes to a surrogate pair exactly where it has a byte from 0xF0 on.
bool HasFourByteUtf8(const uint8_t* p, uint32_t n);

} // namespace Vell
