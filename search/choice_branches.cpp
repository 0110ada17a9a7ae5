// Cutting an extended pattern into its top-level branches.
#include "search/choice_branches.h"

#include "search/pattern_scan.h"

#include <string_view>

namespace Vell::IMPL {

namespace {

bool is_ascii_punct(char16_t u) noexcept {
    return (u >= u'!' && u <= u'/') || (u >= u':' && u <= u'@') || (u >= u'[' && u <= u'`') ||
           (u >= u'{' && u <= u'~');
}

} // namespace

// A false return can leave the branches cut so far behind, as "a|b(" leaves "a", so the vector
// counts only after true.
bool split_branches(const char16_t* u, uint32_t n, std::vector<std::u16string>& branches) {
    branches.clear();
    if (n >= 3 && u[0] == u'*' && u[1] == u'*' && u[2] == u'*')
        return false;
    uint32_t begin = 0;
    for (uint32_t i = 0; i < n;) {
        const char16_t c = u[i++];
        if (c == u'\\') {
            if (i >= n || !is_ascii_punct(u[i]))
                return false;
            // Steps over the escaped unit, so the bar in "a\|b" does not cut.
            ++i;
        } else if (c == u'[') {
            const uint32_t open = i;
            // Moves i past the closing "]", so the bar in "[a|b]" is a member and does not cut.
            if (!skip_bracket(u, n, i, false, false))
                return false;
            const std::u16string_view inside(u + open, i - open);
            if (inside.find(u"[:<:]") != inside.npos || inside.find(u"[:>:]") != inside.npos)
                return false;
        } else if (c == u'^' || c == u'$' || c == u'(' || c == u')') {
            return false;
        } else if (c == u'|') {
            // i is already past the bar: at the second one in "a||b", i is 3 and begin 2, an empty
            // branch.
            if (i - 1 == begin)
                return false;
            branches.emplace_back(u + begin, u + i - 1);
            begin = i;
        }
    }
    // A trailing bar leaves begin at n, as in "ab|" where both are 3.
    if (branches.empty() || begin == n)
        return false;
    branches.emplace_back(u + begin, u + n);
    return true;
}

} // namespace Vell::IMPL
