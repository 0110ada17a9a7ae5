// The conversion of a large input from one stateless encoding to another done piece by piece:
// each piece, cut just after a line feed, is decoded into a small wide buffer and encoded onto
// the output, so the run never holds the whole text in wide form. The input stays untouched,
// so a piece that fails leaves the whole-text conversion, with its own report, to the caller.
#pragma once

#include "runtime/buffer.h"
#include "textconv/textconv.h"

#include <cstdint>
#include <functional>

namespace Vell {

struct ConvPiecesJob {
    TTextConv& decoder;
    TTextConv& encoder;   // unused when the output is UTF-16 written by the run itself
    bool force;           // substitute what does not convert instead of failing
    bool output_wide;     // UTF-16 units written as they are
    bool big_endian;      // ... with their bytes swapped
    const bbuffer& lead;  // written first: a signature the run adds
    uint32_t piece_bytes; // about this many input bytes a piece (at least 1)
};

// Whether text in `from` converted to `to` gives the same bytes piece by piece as whole: in
// `from` every 0x0A byte is a character of its own and decoding keeps no state; encoding into
// `to` keeps none either and adds no mark of its own (`encoder`, for `to`, is asked). Only
// names known to behave so are taken.
bool ConvertsInPieces(const nbuffer& from, const nbuffer& to, bool output_wide, TTextConv& encoder);

// Converts `bytes` into `out`: the lead, then the text with a leading mark dropped, as
// converting the whole text does. False when a piece does not decode or encode (strictly, or
// at all under force) or the text is empty; `out` then holds nothing of use and `bytes` is
// as it was.
bool ConvertPieces(const bbuffer& bytes, const ConvPiecesJob& job, bbuffer& out);

// As ConvertPieces, with the pieces converted on `threads` threads (each with clones of the
// job's converters), and the output handed to `emit` in blocks on the calling thread: the
// lead, then the text, which joined are ConvertPieces' output. Every piece is converted once.
// Where nothing can refuse (under force, or bytes the decoder vouches for, into UTF-8 or
// UTF-16), each is emitted as soon as it and those before it are done, so the output is never
// held; elsewhere the pieces are kept until all have converted. False, with nothing emitted,
// where ConvertPieces is false. `discardable`: the caller drops what was emitted when false
// comes back, so the pieces are always emitted as they are done and a refusal stops the rest.
// An exception from `emit` (or from a converter that fails of itself while streaming) stops
// the threads and is thrown on.
bool ConvertPiecesOnPool(const bbuffer& bytes, const ConvPiecesJob& job, uint32_t threads,
                         const std::function<void(const uint8_t*, uint32_t)>& emit,
                         bool discardable = false);

} // namespace Vell
