// Wildcard matching with one backtracking point per "*" (linear in practice).
#include "fs/wildcard.h"

namespace Vell::IMPL {

namespace {

bool continuation(const char* s, uint32_t i, uint32_t n) {
    return i < n && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// Bytes of the character at `i`: a well-formed UTF-8 sequence, else 1.
uint32_t char_size(const char* s, uint32_t i, uint32_t n) {
    unsigned char lead = static_cast<unsigned char>(s[i]);
    uint32_t len = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (lead > 0xF4)
        len = 1;
    for (uint32_t k = 1; k < len; ++k)
        if (!continuation(s, i + k, n))
            return 1;
    return len;
}

} // namespace

bool MatchWildcard(const nbuffer& pattern, const char* name, uint32_t name_size) noexcept {
    const uint32_t plen = pattern.size();
    uint32_t p = 0, n = 0;
    uint32_t star_p = npos, star_n = 0;
    while (n < name_size) {
        if (p < plen && pattern[p] == '*') {
            star_p = ++p;
            star_n = n;
        } else if (p < plen && pattern[p] == '?') {
            ++p;
            n += char_size(name, n, name_size);
        } else if (p < plen && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star_p != npos) {
            // Let the last "*" take one more character and retry from there.
            star_n += char_size(name, star_n, name_size);
            p = star_p;
            n = star_n;
        } else {
            return false;
        }
    }
    while (p < plen && pattern[p] == '*')
        ++p;
    return p == plen;
}

} // namespace Vell::IMPL

namespace Vell {

bool HasWildcards(const nbuffer& pattern) noexcept {
    for (uint32_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == '*' || pattern[i] == '?')
            return true;
    return false;
}

} // namespace Vell
