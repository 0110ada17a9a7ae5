// Where each replacement of a rebuild happened: the matched range of the original text and the
// range its replacement took in the rebuilt one. A preview turns these into a diff without
// comparing the two texts. Spans come in text order and never overlap.
#pragma once

#include "runtime/buffer.h"

#include <cstdint>
#include <vector>

namespace Vell {

struct ReplacedSpan {
    uint32_t from_offset; // in the original text
    uint32_t from_length;
    uint32_t to_offset; // in the rebuilt text
    uint32_t to_length;
};

using SpanList = std::vector<ReplacedSpan>;

// The spans of the literal rebuild of `text` (-f, or -fic when `nocase`): every occurrence of
// `needle` from position 0, the next search resuming right after it, each replaced by
// `replacement_size` units. They match the occurrences replace_all_into replaces; an empty
// needle gives none. Example: "ab" in "xabab" by 1 unit gives (1,2,1,1) and (3,2,2,1).
SpanList literal_spans(const wbuffer& text, const wbuffer& needle, bool nocase,
                       uint32_t replacement_size);

// The same for the case-sensitive rebuild of bytes (replace_all_bytes_into), in bytes.
SpanList literal_byte_spans(const bbuffer& text, const bbuffer& needle, uint32_t replacement_size);

} // namespace Vell
