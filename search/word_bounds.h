// Whole words for -word: a match counts only where it stands as a whole word, neither preceded
// nor followed by a word character. Word characters are letters and digits as Unicode classes
// them (through Tcl's tables) and the underscore; a surrogate pair is judged as the character
// it encodes, and the CJK ideographs of planes 2 and 3, which Tcl's tables leave out, are
// letters.
#pragma once

#include <cstdint>

namespace Vell {

// Whether the character with this code point is a word character.
bool is_word_char(uint32_t code_point) noexcept;

// Whether the units [start, start + length) of the `size` units at `t` stand as a whole word:
// the character before them and the character after them (where there are such) are not word
// characters. What the match itself holds is not judged, so "-x" stands as a whole word in
// "a -x b" but not in "a-x". Example: at_word_bounds(u"a foo_", 6, 2, 3) is false.
bool at_word_bounds(const char16_t* t, uint32_t size, uint32_t start, uint32_t length) noexcept;

// Where a search for whole words goes on after a match at `start` was refused: the first
// position after `start` not preceded by a word character (or `size`), since every match that
// starts between the two is refused too (and none starts inside a surrogate pair).
// Example: resume_after(u"ab_cd e", 7, 0) is 6.
uint32_t resume_after(const char16_t* t, uint32_t size, uint32_t start) noexcept;

} // namespace Vell
