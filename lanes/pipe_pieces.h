// Standard input that arrives through a pipe, rebuilt a piece at a time as it comes, never
// read whole. The rebuilt text is held back (CHeldOutput) until the input has ended well, so
// that an input that fails late, not decoding or not encoding, writes none of its text, as the
// whole text would; its error then reads as the whole input's (offsets from the input's start).
#pragma once

#include "runtime/buffer.h"
#include "runtime/exceptions.h"

#include <cstdint>
#include <functional>

namespace Vell {

using PieceEmitter = std::function<void(const uint8_t*, uint32_t)>;

struct PipePiecesJob {
    uint32_t head;        // read first: an input that ends within them is not taken
    uint32_t piece_bytes; // read at a time, more where no cut comes within them
    // Where the `held` bytes may end a piece, at most `held`; 0 where they may not.
    std::function<uint32_t(const uint8_t* p, uint32_t held)> cut;
    // Called once the head is read and the input taken.
    std::function<void()> begin;
    // Whether the rebuild is told `units`: counting them costs a pass over the output.
    bool count_units;
    // Rebuilds `piece`, `at` bytes into the input and `units` UTF-16 units into the rebuilt
    // text (0 unless counted), into `emit`; returns the count. A failure throws (a decodeExp,
    // an encodeExp).
    std::function<uint32_t(const bbuffer& piece, uint64_t at, uint64_t units,
                           const PieceEmitter& emit)>
        rebuild;
};

// Runs the job over standard input: true with `count` the replacements once the whole rebuilt
// text is written; false, with nothing written and `head` the whole input, where it ended
// within the head. An exception from reading, rebuilding or writing leaves none of the text
// written (a regular file on standard output is cut back) and is thrown on.
bool StreamPipePieces(const PipePiecesJob& job, bbuffer& head, uint32_t& count);

// `text` with the number after `label` (and its '=') moved on by `base`.
nbuffer ShiftLabelledNumber(const nbuffer& text, const char* label, uint64_t base);

// `e` with the number after `label` in its text moved on by `base`: a piece's error as the
// whole input's.
template <class E> E FromInputStart(const E& e, const char* label, uint64_t base) {
    return E(e.GetCode(), ShiftLabelledNumber(e.GetText(), label, base));
}

} // namespace Vell
