// Literal search and replacement in wide text: the -f and -fic switches, and the alias expansion.
//
// Ignoring case folds every unit through Tcl's simple lower-case mapping, one unit to one unit
// (no multi-unit folding, surrogates map to themselves). Occurrences never overlap: each search
// resumes after the inserted replacement, so the expanding and the in-place forms always give
// the same text and the same count. No list of matches is kept and the needle is not analysed.
#pragma once

#include "runtime/buffer.h"
#include "runtime/text_edits.h"

#include <cstdint>

namespace Vell {

// First position p >= pos where the units of `needle` equal those of `text` at p once both are
// folded to lower case; npos when pos >= |text| or fewer than |needle| units remain. An empty
// needle is found at pos. Example: find_nocase(u"xAbCx", u"abc", 0) == 1.
// Part of the library interface; qln searches only through the replacing forms below.
uint32_t find_nocase(const wbuffer& text, const wbuffer& needle, uint32_t pos);

// In-place form, case-sensitive: replaces the occurrences of `needle` found from `pos` by
// `replacement` inside `text` (only the first when `all` is false) and returns how many. Returns
// 0 and leaves `text` untouched when pos >= |text|, the needle is empty or nothing is found.
// The text is rebuilt in its own block, which grows at most once (a growing rebuild counts the
// occurrences first); a shared or borrowing text is rebuilt into a new private block. On out of
// memory `text` is left as it was.
uint32_t replace_all(wbuffer& text, const wbuffer& needle, const wbuffer& replacement, uint32_t pos,
                     bool all);

// As replace_all, comparing through the lower-case fold of find_nocase. The replacement is
// inserted as given, not in the case of the matched text.
uint32_t replace_all_nocase(wbuffer& text, const wbuffer& needle, const wbuffer& replacement,
                            uint32_t pos, bool all);

// Expanding form, case-sensitive: `out` receives the whole rebuilt text (units before `pos`
// copied unchanged) and the number of replacements is returned; `text` is not changed. `out` is
// emptied first and stays empty when pos >= |text|, the needle is empty or the text is empty;
// with no occurrence it is an exact copy of `text`. It is reserved from estimate_expanded_size;
// when that proves short, the rest of the text is counted once and the exact size reserved, so
// the cost stays linear and a result too large for a wide buffer throws buffer_bad_alloc
// before it is built. `out` may be any buffer, even `text` itself.
// A non-null `edits` receives one edit per replacement (appended).
uint32_t replace_all_into(const wbuffer& text, wbuffer& out, const wbuffer& needle,
                          const wbuffer& replacement, uint32_t pos, TextEdits* edits = nullptr);

// As replace_all_into, comparing through the lower-case fold of find_nocase.
uint32_t replace_all_nocase_into(const wbuffer& text, wbuffer& out, const wbuffer& needle,
                                 const wbuffer& replacement, uint32_t pos,
                                 TextEdits* edits = nullptr);

// As replace_all_into (nocase: replace_all_nocase_into) from the start, counting only the
// occurrences that stand as whole words (at_word_bounds, judged on `text`); where one does not,
// the search goes on from the unit after its start.
// Example: "cat" by "dog" in "cat cats concat cat" gives "dog cats concat dog", count 2.
uint32_t replace_words_into(const wbuffer& text, wbuffer& out, const wbuffer& needle,
                            const wbuffer& replacement, bool nocase, TextEdits* edits = nullptr);
// Units to reserve for the rebuilt text of a `t`-unit text, an `n`-unit needle and an `r`-unit
// replacement: t when n >= r, else t + ((r / n) * t) / 70 in floating point, truncated (saturating
// at the largest 32-bit value). Example: estimate_expanded_size(700, 2, 4) == 720.
uint32_t estimate_expanded_size(uint32_t t, uint32_t n, uint32_t r) noexcept;

// What a search that folds only 'A'-'Z' onto 'a'-'z' (find_bytes_nocase on UTF-8) misses of
// find_nocase, for a needle of ASCII units. False when the fold treats ASCII otherwise or folds
// a surrogate into ASCII, and for a needle with a unit outside ASCII. Else true, with `others`
// set to the units outside ASCII that fold to one of the needle's folded units: in a text that
// holds none of them both searches find the same occurrences.
// Example: for u"Kb" `others` is u"\u212A" (KELVIN SIGN folds to 'k'); for u"xy" it is empty.
bool ascii_fold_outsiders(const wbuffer& needle, wbuffer& others);

} // namespace Vell
