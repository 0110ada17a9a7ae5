// Judging the characters on either side of a match.
#include "search/word_bounds.h"

#include "search/unit_tables.h"

namespace Vell {

namespace {

bool high(char16_t u) {
    return u >= 0xD800 && u < 0xDC00;
}
bool low(char16_t u) {
    return u >= 0xDC00 && u < 0xE000;
}
uint32_t pair(char16_t h, char16_t l) {
    return 0x10000 + ((uint32_t(h) - 0xD800) << 10) + (uint32_t(l) - 0xDC00);
}

// Whether the character that ends just before `at` (at > 0) is a word character.
bool word_before(const char16_t* t, uint32_t at) noexcept {
    const char16_t u = t[at - 1];
    return is_word_char(low(u) && at > 1 && high(t[at - 2]) ? pair(t[at - 2], u) : u);
}

} // namespace

bool is_word_char(uint32_t c) noexcept {
    if (c == '_')
        return true;
    if (c >= 0x20000 && c < 0x40000)
        return true;
    // The engine's tables judge a character beyond the BMP by its low 16 bits.
    return IsAlnumUnit(char16_t(c));
}

bool at_word_bounds(const char16_t* t, uint32_t size, uint32_t start, uint32_t length) noexcept {
    if (start > 0 && word_before(t, start))
        return false;
    const uint32_t end = start + length;
    if (end < size) {
        const char16_t u = t[end];
        const uint32_t c = high(u) && end + 1 < size && low(t[end + 1]) ? pair(u, t[end + 1]) : u;
        if (is_word_char(c))
            return false;
    }
    return true;
}

uint32_t resume_after(const char16_t* t, uint32_t size, uint32_t start) noexcept {
    // Nor does a match start inside a surrogate pair.
    uint32_t p = start + 1;
    while (p < size && (word_before(t, p) || (high(t[p - 1]) && low(t[p]))))
        ++p;
    return p < size ? p : size;
}

} // namespace Vell
