// Wide text to and from standard strings, readable forms for failure messages, and the match
// comparison that the differential regex tests share.
#pragma once

#include "runtime/buffer.h"
#include "search/regex.h"

#include <string>

inline Vell::wbuffer W(const std::u16string& s) {
    return Vell::wbuffer(s.data(), uint32_t(s.size()));
}
inline std::u16string S(const Vell::wbuffer& b) {
    return std::u16string(b.c_str(), b.size());
}
// Printable ASCII as itself, every other unit as "\u" and its decimal number.
inline std::string shown(const std::u16string& s) {
    std::string r;
    for (char16_t c : s)
        if (c >= 0x20 && c < 0x7F)
            r += char(c);
        else
            r += "\\u" + std::to_string(unsigned(c));
    return r;
}
// ASCII as itself, anything else as '?'.
inline std::string narrow(const std::u16string& s) {
    std::string r;
    for (char16_t c : s)
        r += c < 0x80 ? char(c) : '?';
    return r;
}
// The same matches: equal lengths, and equal offsets where something matched (an unmatched
// group's offset means nothing).
inline bool same(const Vell::MatchList& a, const Vell::MatchList& b) {
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].length != b[k].length || (a[k].length && a[k].offset != b[k].offset))
            return false;
    return true;
}
