// The regex rebuild of one large wide text on several threads: the text is cut just after line
// feeds, each piece is rebuilt on a pool thread with the pattern compiled again there, and the
// pieces' texts and edits are joined in order. Only for patterns whose every match is non-empty
// and lies inside one line (regex_splits_at_lines), where the pieces give exactly the whole
// text's rebuild.
#pragma once

#include "runtime/buffer.h"
#include "runtime/text_edits.h"
#include "search/rebuild_pieces.h"

#include <cstdint>

namespace Vell {

// As regex_replace_all (in_place) or regex_replace_all_into with `text` as its output (not
// in_place), with notbol and noteol false and escapes on: same text, count and edits. The
// pattern of `source` must compile to a handle for which regex_splits_at_lines holds. The text
// is cut into pieces of about `piece_units` units, worked on by at most `threads` threads. On
// failure `text` and `edits` are left as they were.
uint32_t RebuildWidePieces(wbuffer& text, const PatternSource& source, const wbuffer& replacement,
                           bool in_place, uint32_t threads, uint32_t piece_units,
                           TextEdits* edits = nullptr);

} // namespace Vell
