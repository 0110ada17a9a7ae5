// Judging the characters on either side of a match.
#include "search/word_bounds.h"

#include <tcl.h>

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

} // namespace

bool is_word_char(uint32_t c) noexcept {
    if (c == '_')
        return true;
    if (c >= 0x20000 && c < 0x40000)
        return true;
    return Tcl_UniCharIsAlnum(int(c)) != 0;
}

bool at_word_bounds(const char16_t* t, uint32_t size, uint32_t start, uint32_t length) noexcept {
    if (start > 0) {
        const char16_t u = t[start - 1];
        const uint32_t c = low(u) && start > 1 && high(t[start - 2]) ? pair(t[start - 2], u) : u;
        if (is_word_char(c))
            return false;
    }
    const uint32_t end = start + length;
    if (end < size) {
        const char16_t u = t[end];
        const uint32_t c = high(u) && end + 1 < size && low(t[end + 1]) ? pair(u, t[end + 1]) : u;
        if (is_word_char(c))
            return false;
    }
    return true;
}

} // namespace Vell
