// Where a bracket expression of a pattern ends, for the parsers that judge a pattern's shape
// before the engine runs it: "[:...:]", "[. ... .]" and "[= ... =]" inside it are skipped
// whole, a "]" or "^]" at its start is a member.
// Internal to search/: the pattern parsers use it.
#pragma once

#include <cstdint>

namespace Vell::IMPL {

// Moves `i` past the bracket expression of `u` (`n` units) whose "[" was just read: false when
// it does not end. A backslash escapes the next unit in the advanced syntax; in the extended
// one it is an ordinary member, or ends the scan with false when `refuse_plain_backslash`.
inline bool skip_bracket(const char16_t* u, uint32_t n, uint32_t& i, bool advanced,
                         bool refuse_plain_backslash) {
    if (i < n && u[i] == u'^')
        ++i;
    if (i < n && u[i] == u']')
        ++i;
    while (i < n) {
        const char16_t c = u[i];
        if (c == u'[' && i + 1 < n && (u[i + 1] == u':' || u[i + 1] == u'.' || u[i + 1] == u'=')) {
            const char16_t kind = u[i + 1];
            uint32_t j = i + 2;
            while (j + 1 < n && !(u[j] == kind && u[j + 1] == u']'))
                ++j;
            if (j + 1 >= n)
                return false;
            i = j + 2;
        } else if (c == u'\\' && (advanced || refuse_plain_backslash)) {
            if (!advanced || i + 1 >= n)
                return false;
            i += 2;
        } else if (c == u']') {
            ++i;
            return true;
        } else {
            ++i;
        }
    }
    return false;
}

} // namespace Vell::IMPL
