// Rebuilding one large text on several threads: the text is cut into pieces just after line
// feeds, each piece is rebuilt on a pool thread with the pattern compiled again there (the
// engine's objects belong to one thread), and the pieces' texts and edits are joined in
// order. Only for patterns whose every match is non-empty and lies inside one line, where
// the pieces give exactly the whole text's rebuild.
#pragma once

#include "runtime/buffer.h"
#include "runtime/text_edits.h"
#include "search/regex.h"

#include <cstdint>

namespace Vell {

// What compile_pattern was given for a run's pattern (escapes and extended on), so that each
// thread can compile it for itself.
struct PatternSource {
    wbuffer pattern;
    bool icase = false;
    bool newline = true;
};

// Whether the matches of `handle` are known never to be empty nor to hold a line feed.
bool regex_splits_at_lines(const RegexHandle& handle) noexcept;

// As regex_replace_all (in_place) or regex_replace_all_into with `text` as its output (not
// in_place), with notbol and noteol false and escapes on: same text, count and edits. The
// pattern of `source` must compile to a handle for which regex_splits_at_lines holds. The
// text is cut into pieces of about `piece_units` units, worked on by at most `threads`
// threads. On failure `text` is left as it was.
uint32_t regex_replace_split(wbuffer& text, const PatternSource& source, const wbuffer& replacement,
                             bool in_place, uint32_t threads, uint32_t piece_units,
                             TextEdits* edits = nullptr);

} // namespace Vell
