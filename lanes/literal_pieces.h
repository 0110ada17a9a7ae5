// The literal lane's rebuilt text of one large input, made on a pool of threads and emitted in
// order. The text is cut only just after a byte that the needle does not hold (in either case
// for -fic): no occurrence then spans a cut, and the leftmost occurrences of each piece are
// those of the whole text, so the output and count are the ones the serial stream gives.
#pragma once

#include "runtime/buffer.h"
#include "search/literal_bytes.h"

#include <cstdint>

namespace Vell {

struct LiteralPiecesJob {
    const bbuffer& needle; // not empty
    const bbuffer& replacement;
    bool nocase;          // compared as find_bytes_nocase does
    uint32_t threads;     // at least 2
    uint32_t piece_bytes; // about this many bytes a piece
};

// Emits the rebuilt `text` in order and returns the count. The caller has judged the text as
// the lane does (valid UTF-8, nothing folding into the needle) and made sure that the rebuilt
// text, however many occurrences it has, fits the lane's limit. An exception from `emit` stops
// the threads and is thrown on.
uint32_t StreamLiteralPieces(const bbuffer& text, const LiteralPiecesJob& job,
                             const ByteEmitter& emit);

} // namespace Vell
