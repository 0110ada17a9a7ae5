// The top-level branches of an extended pattern, for a choice whose branches are searched each
// on its own: the choice's match is then the leftmost of theirs, the longest where several
// start together, exactly as the engine takes the whole choice.
// That holds only where no branch depends on the units around a match or on where a search
// began (anchors, word boundaries) and no group captures, so any such pattern has no branches.
// Internal to search/: CCompiledPattern::Compile uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vell::IMPL {

// The branches of `n` units joined by "|" at the top level into `branches`, or false when
// there is only one, one is empty, or the pattern is outside what is described above (the
// "***" lead, parentheses, ^ and $, word-boundary brackets, escapes other than a backslash
// before ASCII punctuation).
bool split_branches(const char16_t* u, uint32_t n, std::vector<std::u16string>& branches);

} // namespace Vell::IMPL
