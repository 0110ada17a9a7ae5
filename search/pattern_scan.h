// Scans shared by the parsers that judge a pattern's shape before the engine runs it: the
// "***:" lead with its options, the opening of a group, where a bracket expression ends, and
// the extent of an atom of one unit.
// Internal to search/: the pattern parsers use it.
#pragma once

#include <cstdint>
#include <string_view>

namespace Vell::IMPL {

// The lead of an advanced pattern: "***:" and then, optionally, "(?" options ")" that leave the
// syntax and the case of letters as they are. False for any other start with "***"; otherwise
// `end` is where the pattern proper begins (0 without a lead) and `advanced` says whether it
// had one.
inline bool skip_lead(const char16_t* u, uint32_t n, uint32_t& end, bool& advanced) {
    const std::u16string_view text(u, n);
    end = 0;
    advanced = false;
    if (!text.starts_with(u"***"))
        return true;
    if (!text.starts_with(u"***:"))
        return false;
    advanced = true;
    end = 4;
    if (text.substr(end).starts_with(u"(?")) {
        uint32_t j = end + 2;
        while (j < n && std::u16string_view(u"cmnpstw").find(u[j]) != std::u16string_view::npos)
            ++j;
        if (j >= n || u[j] != u')')
            return false;
        end = j + 1;
    }
    return true;
}

// Moves `i` past what follows the "(" just read: "?:" (a group that does not capture, only in
// the advanced syntax) or nothing (`capture` set). False for any other "(?".
inline bool open_group(const char16_t* u, uint32_t n, uint32_t& i, bool advanced, bool& capture) {
    capture = !(i < n && u[i] == u'?');
    if (capture)
        return true;
    if (!advanced || i + 1 >= n || u[i + 1] != u':')
        return false;
    i += 2;
    return true;
}

// Where a bracket expression ends: "[:...:]", "[. ... .]" and "[= ... =]" inside it are
// skipped whole, a "]" or "^]" at its start is a member.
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

// The extent of one atom that consumes one unit, from `i`: a class or control escape, a
// bracket expression without escapes inside, or a unit with no syntax of its own. False for
// anything else (the engine then searches alone).
inline bool one_unit_atom(std::u16string_view p, size_t& i) {
    if (i >= p.size())
        return false;
    const char16_t c = p[i];
    if (c == u'\\') {
        if (i + 1 >= p.size() ||
            std::u16string_view(u"wdsWDStnrf").find(p[i + 1]) == std::u16string_view::npos)
            return false;
        i += 2;
        return true;
    }
    if (c == u'[') {
        size_t j = i + 1;
        if (j < p.size() && p[j] == u'^')
            ++j;
        if (j < p.size() && p[j] == u']')
            ++j; // a leading ] is a member
        while (j < p.size()) {
            const char16_t u = p[j];
            if (u == u'\\')
                return false;
            if (u == u']') {
                i = j + 1;
                return true;
            }
            if (u == u'[' && j + 1 < p.size() &&
                std::u16string_view(u":.=").find(p[j + 1]) != std::u16string_view::npos) {
                const char16_t close[] = {p[j + 1], u']', 0};
                const size_t end = p.find(close, j + 2);
                if (end == std::u16string_view::npos)
                    return false;
                j = end + 2;
                continue;
            }
            ++j;
        }
        return false;
    }
    if (std::u16string_view(u"\\^$.[]()|*+?{}\n").find(c) != std::u16string_view::npos)
        return false;
    ++i;
    return true;
}

} // namespace Vell::IMPL
