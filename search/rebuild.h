// Rebuilding a text in the regex modes: every match replaced by the replacement with its
// references \0 to \9 filled in, either into a fresh buffer (the expanding form, the default)
// or inside the text itself (-noexp). Both return the number of replacements.
//
// Both forms judge the start of every later search against the text as rebuilt so far, so ^
// sees the inserted replacements, never the replaced text. An engine failure ends the rebuild
// with the replacements made so far; a handle without a pattern replaces nothing. A text cut
// at line feeds is rebuilt piece by piece with rebuild_pieces.h.
#pragma once

#include "runtime/buffer.h"
#include "runtime/text_edits.h"
#include "search/regex.h"

#include <cstdint>

namespace Vell {

// The replacement for one match: `replacement` with \d (d < |matches|) replaced by the range of
// `text` of element d, \d for a missing element removed, any other backslash removed with the
// unit after it kept (so \\ gives one backslash), and a backslash at the very end dropped.
// Inserted text is never scanned again. Example: \2=\1 for (\w+)=(\w+) on a=b gives b=a.
// Part of the library interface; the rebuilding forms below expand each match straight into
// their output by the same rules.
wbuffer expand_groups(const MatchList& matches, const wbuffer& text, const wbuffer& replacement);

// Expanding form: `out` receives the rebuilt text and `text` is unchanged; returns the count.
// notbol / noteol are the wishes for the first search (the pipeline passes false, false);
// escapes applies the replacement escapes (\n, \t, ...) to a private copy of the replacement
// first. Without a compiled pattern `out` is `text` (shared) and the count 0. `out` is reserved
// at 1.17 times the text and grows in amortised steps beyond; a result too large for a wide
// buffer throws buffer_bad_alloc when it reaches the limit. `out` may be `text` itself.
// Example: x* by - in abc gives -a-b-c, count 3. A non-null `edits` receives one edit per
// replacement (appended). With `words` only the matches that stand as whole words count
// (at_word_bounds, judged on `text`); where one does not, the search goes on from the unit
// after its start, so a shorter match at the same start is not looked for.
uint32_t regex_replace_all_into(const wbuffer& text, wbuffer& out, const RegexHandle& handle,
                                const wbuffer& replacement, bool notbol, bool noteol, bool escapes,
                                TextEdits* edits = nullptr, bool words = false);

// In-place form: every match in `text` replaced inside it, as if one after the other; returns
// the count. Arguments as for regex_replace_all_into. After an empty match the next search
// starts one unit past the inserted replacement, so its line start is judged on the unit that
// followed the empty match: the only place where this form can differ from the expanding one.
// The text keeps its block (made private); on out of memory, or a result too large for a
// wide buffer, it is left as it was. A non-null `edits` receives one edit per replacement, and
// `words` picks the matches, as for the expanding form.
uint32_t regex_replace_all(wbuffer& text, const RegexHandle& handle, const wbuffer& replacement,
                           bool notbol, bool noteol, bool escapes, TextEdits* edits = nullptr,
                           bool words = false);

} // namespace Vell
