// The regex rebuild of a large UTF-8 input done piece by piece on its bytes: each piece, cut
// just after a line feed, is decoded into a small wide buffer, rebuilt, encoded, and written
// back over the input bytes already consumed, so the run never holds the whole text in wide
// form. Only for patterns whose matches are never empty nor hold a line feed, on valid UTF-8
// that encodes back byte for byte: then the result, count and edits are those of the
// whole-text rebuild, and so is an encoding failure.
#pragma once

#include "runtime/buffer.h"
#include "runtime/text_edits.h"
#include "search/rebuild_pieces.h"
#include "search/regex.h"
#include "textconv/textconv.h"

#include <cstdint>
#include <functional>

namespace Vell {

struct BytePiecesJob {
    const RegexHandle& handle;   // the run's pattern, for work on the calling thread
    const PatternSource& source; // the same pattern, compiled again by each pool thread
    const wbuffer& replacement;
    bool in_place;        // the -noexp form's rules
    TTextConv& decoder;   // UTF-8 in (IsStrictUtf8); pool threads use clones
    TTextConv& encoder;   // UTF-8 out (IsStrictUtf8), encoding strictly
    uint32_t threads;     // 1: all on the calling thread
    uint32_t piece_bytes; // about this many bytes a piece (at least 1)
    // When set, takes the output in order and `bytes` is left as it was. Only for a rebuild
    // that cannot fail to encode (no surrogate in the text nor in the replacement): what went
    // out cannot be taken back.
    std::function<void(const uint8_t*, uint32_t)> stream = nullptr;
};

// Rebuilds `bytes`, valid UTF-8 (TTextConv::IsValidUtf8), into the encoded rebuilt text (or
// the job's stream) and returns the count. `mark`: the bytes begin with a signature, which is not
// text and is written again first; `signature`: one is written first although the input has none.
// `edits`, when not null, receives the whole-text rebuild's edits (units of the text after the
// mark). A rebuilt text that cannot be encoded throws the encodeExp that encoding the whole rebuilt
// text (with its mark as U+FEFF in front) throws; `bytes` then holds nothing of use.
uint32_t RebuildUtf8Pieces(bbuffer& bytes, bool mark, bool signature, const BytePiecesJob& job,
                           TextEdits* edits = nullptr);

} // namespace Vell
