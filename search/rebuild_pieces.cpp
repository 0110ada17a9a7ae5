// Which patterns split at line feeds. CPieceRebuilder runs the loop of rebuild.cpp and lives
// there.
#include "search/rebuild_pieces.h"

#include "search/regex_lines.h"
#include "search/regex_sequence.h"
#include "search/regex_simple.h"

#include <algorithm>
#include <vector>

namespace Vell {

namespace {

bool splits_at_lines(const CCompiledPattern& pattern) noexcept {
    // The own matcher's matches are never empty.
    if (const IMPL::CSimpleMatcher* simple = pattern.simple())
        return !simple->MayHoldLineFeed();
    if (pattern.lines() && pattern.lines()->windows())
        return true;
    if (const IMPL::CSequenceMatcher* own = pattern.sequence())
        return !own->may_be_empty() && !own->MayHoldLineFeed();
    const std::vector<CCompiledPattern*>& branches = pattern.branches();
    return !branches.empty() &&
           std::all_of(branches.begin(), branches.end(),
                       [](const CCompiledPattern* b) { return splits_at_lines(*b); });
}

} // namespace

bool regex_splits_at_lines(const RegexHandle& handle) noexcept {
    return handle && splits_at_lines(*handle);
}

} // namespace Vell
