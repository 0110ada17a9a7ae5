// The matcher backtracks from each "*" and gives up on the whole text early when a "*" cannot
// cross a "/", which keeps it linear in practice for the short globs of ignore files.
#include "fs/ignore_glob.h"

namespace Vell::IMPL {

namespace {

enum Outcome { matched, no_match, abort_all, abort_to_double_star };

bool is_special(unsigned char c) {
    return c == '*' || c == '?' || c == '[' || c == '\\';
}

// The ASCII class `name` of "[:name:]" holding `c`; false with `known` cleared for other names.
bool in_class(std::string_view name, unsigned char c, bool& known) {
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    const bool print = c >= 0x20 && c < 0x7F;
    const bool space = c == ' ' || (c >= '\t' && c <= '\r');
    known = true;
    if (name == "alnum")
        return upper || lower || digit;
    if (name == "alpha")
        return upper || lower;
    if (name == "blank")
        return c == ' ' || c == '\t';
    if (name == "cntrl")
        return c < 0x20 || c == 0x7F;
    if (name == "digit")
        return digit;
    if (name == "graph")
        return print && c != ' ';
    if (name == "lower")
        return lower;
    if (name == "print")
        return print;
    if (name == "punct")
        return print && c != ' ' && !upper && !lower && !digit;
    if (name == "space")
        return space;
    if (name == "upper")
        return upper;
    if (name == "xdigit")
        return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    known = false;
    return false;
}

class CGlobMatch {
public:
    CGlobMatch(std::string_view glob, std::string_view text, bool path)
        : pb(bytes(glob)), pe(pb + glob.size()), te(bytes(text) + text.size()), path(path) {}

    Outcome Match(const unsigned char* t) const { return match(pb, t); }

private:
    static const unsigned char* bytes(std::string_view s) {
        return reinterpret_cast<const unsigned char*>(s.data());
    }

    // The byte at `p` of the glob, 0 past its end.
    unsigned char at(const unsigned char* p) const { return p < pe ? *p : 0; }
    unsigned char text_at(const unsigned char* t) const { return t < te ? *t : 0; }
    bool slash_from(const unsigned char* t) const {
        for (; t < te; ++t)
            if (*t == '/')
                return true;
        return false;
    }

    Outcome match(const unsigned char* p, const unsigned char* t) const;
    Outcome star(const unsigned char*& p, const unsigned char*& t) const;
    Outcome set(const unsigned char*& p, unsigned char c) const;

    const unsigned char* pb;
    const unsigned char* pe;
    const unsigned char* te;
    bool path;
};

Outcome CGlobMatch::match(const unsigned char* p, const unsigned char* t) const {
    for (; p < pe; ++t, ++p) {
        unsigned char pc = *p;
        if (t >= te && pc != '*')
            return abort_all;
        unsigned char tc = text_at(t);
        switch (pc) {
        case '\\':
            if (tc != at(++p))
                return no_match;
            break;
        case '?':
            if (path && tc == '/')
                return no_match;
            break;
        case '*': {
            Outcome o = star(p, t);
            if (o != matched)
                return o;
            if (p >= pe)
                return matched;
            break; // the "/" after a single "*" is matched by the loop
        }
        case '[': {
            Outcome o = set(p, tc);
            if (o != matched)
                return o;
            break;
        }
        default:
            if (tc != pc)
                return no_match;
        }
    }
    return t < te ? no_match : matched;
}

// At the first "*" of a run: `matched` with `p` past the glob when the rest is settled, or
// with `p` on a "/" and `t` on the next "/" of the text for a lone "*" before a "/"; any other
// outcome is final.
Outcome CGlobMatch::star(const unsigned char*& p, const unsigned char*& t) const {
    const unsigned char* first = p;
    bool crosses;
    if (at(++p) == '*') {
        while (at(++p) == '*') {
        }
        const unsigned char c = at(p);
        if ((first == pb || first[-1] == '/') &&
            (c == 0 || c == '/' || (c == '\\' && at(p + 1) == '/'))) {
            if (c == '/' && match(p + 1, t) == matched) {
                p = pe;
                return matched;
            }
            crosses = true;
        } else {
            crosses = false;
        }
    } else {
        crosses = !path;
    }
    if (p >= pe) {
        if (!crosses && slash_from(t))
            return no_match;
        return matched;
    }
    if (!crosses && *p == '/') {
        while (t < te && *t != '/')
            ++t;
        return t < te ? matched : no_match;
    }
    for (unsigned char tc = text_at(t); t < te; tc = text_at(++t)) {
        // Before a plain byte the "*" takes everything up to the next copy of it.
        if (!is_special(*p)) {
            while (t < te && (crosses || *t != '/') && *t != *p)
                ++t;
            tc = text_at(t);
            if (tc != *p)
                return no_match;
        }
        Outcome o = match(p, t);
        if (o != no_match) {
            if (!crosses || o != abort_to_double_star) {
                if (o == matched)
                    p = pe;
                return o;
            }
        } else if (!crosses && tc == '/') {
            return abort_to_double_star;
        }
    }
    return abort_all;
}

// At "[": whether `c` is in the set, with `p` left on its closing "]".
Outcome CGlobMatch::set(const unsigned char*& p, unsigned char c) const {
    unsigned char pc = at(++p);
    if (pc == '^')
        pc = '!';
    const bool negated = pc == '!';
    if (negated)
        pc = at(++p);
    unsigned char prev = 0;
    bool in = false;
    do {
        if (!pc)
            return abort_all;
        if (pc == '\\') {
            pc = at(++p);
            if (!pc)
                return abort_all;
            if (c == pc)
                in = true;
        } else if (pc == '-' && prev && at(p + 1) && at(p + 1) != ']') {
            pc = at(++p);
            if (pc == '\\') {
                pc = at(++p);
                if (!pc)
                    return abort_all;
            }
            if (c <= pc && c >= prev)
                in = true;
            pc = 0; // a range's end starts no range
        } else if (pc == '[' && at(p + 1) == ':') {
            const unsigned char* name = p += 2;
            while ((pc = at(p)) && pc != ']')
                ++p;
            if (!pc)
                return abort_all;
            if (p - name < 1 || p[-1] != ':') {
                // No ":]": the "[" is an ordinary member.
                p = name - 2;
                pc = '[';
                if (c == pc)
                    in = true;
                continue;
            }
            bool known;
            if (in_class(
                    std::string_view(reinterpret_cast<const char*>(name), size_t(p - 1 - name)), c,
                    known))
                in = true;
            if (!known)
                return abort_all;
            pc = 0;
        } else if (c == pc) {
            in = true;
        }
    } while (prev = pc, (pc = at(++p)) != ']');
    if (in == negated || (path && c == '/'))
        return no_match;
    return matched;
}

} // namespace

bool MatchIgnoreGlob(std::string_view glob, std::string_view text, bool path) noexcept {
    const CGlobMatch m(glob, text, path);
    return m.Match(reinterpret_cast<const unsigned char*>(text.data())) == matched;
}

} // namespace Vell::IMPL
