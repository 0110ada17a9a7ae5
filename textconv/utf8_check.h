// The check that an input is valid UTF-8, whole or one part at a time: a part cut before a byte
// that begins a character judges each of its characters whole, so parts that are all valid
// give the verdict TTextConv::IsValidUtf8 gives the whole (below the size where the whole may
// hold more units than a wide text). The pooled check over parts is lanes/utf8_pieces.h.
#pragma once

#include "runtime/buffer.h"

#include <cstdint>

namespace Vell {

struct Utf8Check {
    bool valid = false;
    bool four_byte = false; // a byte from 0xF0 on; only meaningful when valid
};

// Checks `bytes` as TTextConv::IsValidUtf8 does (which also refuses a text of more units than
// a wide text holds). `four_byte` is looked for only when asked, and is false otherwise.
Utf8Check CheckUtf8Whole(const bbuffer& bytes, bool want_four_byte);

// Whether an input of `size` bytes may be judged in parts: it cannot hold more units than a
// wide text.
bool Utf8ChecksInParts(uint32_t size);

// Checks the `n` bytes at `p`, a part of an input cut before a byte that begins a character
// (or within a run of more than three continuation bytes), as IsValidUtf8 judges its
// characters.
Utf8Check CheckUtf8Part(const uint8_t* p, uint32_t n, bool want_four_byte);

// Valid UTF-8 decodes to a surrogate pair exactly where it has a byte from 0xF0 on.
bool HasFourByteUtf8(const uint8_t* p, uint32_t n);

} // namespace Vell
