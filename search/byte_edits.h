// The edit record of the case-sensitive literal rebuild of bytes (replace_all_bytes_into): what
// the byte lane replaced, for a caller that needs the ranges after the lane rebuilt the text.
#pragma once

#include "runtime/buffer.h"
#include "runtime/text_edits.h"

#include <cstdint>

namespace Vell {

// One edit, in bytes, for every occurrence of `needle` in `text` from position 0, each search
// resuming right after the last occurrence, and each replaced by `replacement_size` bytes. An
// empty needle gives none. `expected`, the count the caller expects, sizes the record once.
// Example: "ab" in "xabab" by 1 byte gives (1,2,1,1) and (3,2,2,1).
TextEdits literal_byte_edits(const bbuffer& text, const bbuffer& needle, uint32_t replacement_size,
                             uint32_t expected = 0);

} // namespace Vell
