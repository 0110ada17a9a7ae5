// The parse of the doubled-run shape, the class probes behind it and the scan for its matches.
//
// Why one match at most per start b: the group is a run of class A from b, and the separator
// begins with a unit of B, which A lacks, so the group ends exactly where the A-run from b
// ends (at m). Each atom of the separator is followed by one that shares none of its units,
// and the last by the copy, which begins with a unit the engine accepts as A, which the last
// lacks; so each atom takes the whole run of its class, the separator ends at a place r fixed
// by m alone, and the copy is the group's length from r. The
// leftmost b is therefore in the A-run before the first B-run that fits, at the longest group
// whose copy follows that run (and whose ends meet the word constraints, which only choose
// among these candidates); the engine takes the longest match at the leftmost start, which
// is this one.
#include "search/regex_backref.h"

#include "search/pattern_scan.h"
#include "search/unit_probe.h"
#include "search/unit_tables.h"

#include <bit>
#include <string>
#include <string_view>

namespace Vell::IMPL {

namespace {

constexpr uint32_t known_flags = REGEX_EXTENDED | REGEX_NOCASE | REGEX_NEWLINE;
// The engine's largest bound in a quantifier.
constexpr uint32_t max_bound = 255;
// Atoms of a separator the shape takes: one bit of a unit's kind each.
constexpr size_t max_gaps = 5;
// Up to this many units the group and the copy are compared directly at each length; longer
// runs go through a prefix table, so a long run costs its length, not its square.
constexpr uint32_t direct_overlap = 16;

bool is_digit(char16_t u) noexcept {
    return u >= u'0' && u <= u'9';
}

bool number(std::u16string_view p, size_t& i, uint32_t& v) {
    if (i >= p.size() || !is_digit(p[i]))
        return false;
    v = 0;
    while (i < p.size() && is_digit(p[i])) {
        v = v * 10 + uint32_t(p[i++] - u'0');
        if (v > max_bound)
            return false;
    }
    return true;
}

// The separator's bounds from the quantifier at `i` (none: exactly one); false for one the
// shape does not take (optional, non-greedy, unbounded below 1).
bool gap_bounds(std::u16string_view p, size_t& i, uint32_t& lo, uint32_t& hi) {
    lo = hi = 1;
    if (i < p.size() && p[i] == u'+') {
        ++i;
        hi = UINT32_MAX;
    } else if (i < p.size() && p[i] == u'{') {
        ++i;
        if (!number(p, i, lo))
            return false;
        hi = lo;
        if (i < p.size() && p[i] == u',') {
            ++i;
            hi = UINT32_MAX;
            if (i < p.size() && is_digit(p[i]) && (!number(p, i, hi) || hi < lo))
                return false;
        }
        if (i >= p.size() || p[i] != u'}')
            return false;
        ++i;
    }
    return lo >= 1 &&
           !(i < p.size() && std::u16string_view(u"?*+{").find(p[i]) != std::u16string_view::npos);
}

} // namespace

std::unique_ptr<CBackrefMatcher> CBackrefMatcher::Analyse(const char16_t* units, uint32_t n,
                                                          uint32_t flags, uint32_t subs,
                                                          CUnitProbes& probes) {
    if (subs != 1 || (flags & ~known_flags) || !(flags & REGEX_EXTENDED))
        return nullptr;
    const std::u16string_view p(units, n);
    if (!p.starts_with(u"***:"))
        return nullptr;
    size_t i = 4;
    bool fold = (flags & REGEX_NOCASE) != 0;
    if (p.substr(i).starts_with(u"(?")) {
        // Only options of case and line feeds; the last case letter wins, as in the engine.
        size_t j = i + 2;
        for (; j < n && p[j] != u')'; ++j) {
            if (p[j] == u'c')
                fold = false;
            else if (p[j] == u'i')
                fold = true;
            else if (std::u16string_view(u"mnpstw").find(p[j]) == std::u16string_view::npos)
                return nullptr;
        }
        if (j >= n)
            return nullptr;
        i = j + 1;
    }
    const std::u16string prefix(p.substr(0, i));
    std::unique_ptr<CBackrefMatcher> m(new CBackrefMatcher());
    if (p.substr(i).starts_with(u"\\m") || p.substr(i).starts_with(u"\\y")) {
        m->before_ = p[i + 1] == u'm' ? Edge::start : Edge::either;
        i += 2;
    }
    if (i >= n || p[i] != u'(')
        return nullptr;
    const size_t run_from = ++i;
    if (!one_unit_atom(p, i))
        return nullptr;
    const std::u16string run(p.substr(run_from, i - run_from));
    if (p.substr(i).starts_with(u")\\1"))
        return m->single(p.substr(i + 3), prefix, run, flags, fold, probes) ? std::move(m)
                                                                            : nullptr;
    if (!p.substr(i).starts_with(u"+)"))
        return nullptr;
    i += 2;
    if (p.substr(i).starts_with(u"\\M") || p.substr(i).starts_with(u"\\y")) {
        m->middle_ = p[i + 1] == u'M' ? Edge::end : Edge::either;
        i += 2;
    }
    // The separator: one or more atoms, each with its bounds, up to the copy.
    std::vector<std::u16string> gaps;
    while (!p.substr(i).starts_with(u"\\1")) {
        if (m->gaps_.size() == max_gaps)
            return nullptr;
        const size_t gap_from = i;
        Gap g;
        if (!one_unit_atom(p, i))
            return nullptr;
        gaps.emplace_back(p.substr(gap_from, i - gap_from));
        if (!gap_bounds(p, i, g.lo, g.hi))
            return nullptr;
        g.bit = uint8_t(first_gap_unit << m->gaps_.size());
        m->gaps_.push_back(g);
    }
    if (gaps.empty())
        return nullptr;
    const std::u16string_view after = p.substr(i + 2);
    if (after == u"\\M" || after == u"\\y")
        m->after_ = after[1] == u'M' ? Edge::end : Edge::either;
    else if (!after.empty())
        return nullptr;

    const UnitProbe& a = probes.Ask(prefix + u"(" + run + u")+", flags);
    if (!a.ok || a.subs != 1)
        return nullptr;
    // The constraints' word units are those of \w under the same options.
    const bool edges =
        m->before_ != Edge::none || m->middle_ != Edge::none || m->after_ != Edge::none;
    const UnitProbe& words = edges ? probes.Ask(prefix + u"(\\w)+", flags) : a;
    if (!words.ok || words.subs != 1)
        return nullptr;
    m->kinds_.assign(a.bits.size() * 64, 0);
    auto mark = [&](const UnitProbe& probe, uint8_t bit) {
        for (uint32_t w = 0; w < probe.bits.size(); ++w)
            for (uint64_t bits = probe.bits[w]; bits; bits &= bits - 1)
                m->kinds_[w * 64 + uint32_t(std::countr_zero(bits))] |= bit;
    };
    mark(a, run_unit);
    if (edges)
        mark(words, word_unit);
    // Each atom of the separator shares no unit with the one before it (the first with the
    // group), and the last none with the group either: so where each one ends, and where the
    // copy starts, is fixed by the text.
    std::vector<uint64_t> previous = a.bits;
    for (size_t k = 0; k < gaps.size(); ++k) {
        const UnitProbe& b = probes.Ask(prefix + u"(" + gaps[k] + u")+", flags);
        if (!b.ok || b.subs != 1 || b.bits.size() != a.bits.size())
            return nullptr;
        for (uint32_t w = 0; w < a.bits.size(); ++w)
            if ((previous[w] & b.bits[w]) || (k + 1 == gaps.size() && (a.bits[w] & b.bits[w])))
                return nullptr;
        mark(b, m->gaps_[k].bit);
        previous = b.bits;
    }
    m->fold_ = fold;
    return m;
}

bool CBackrefMatcher::single(std::u16string_view after, const std::u16string& prefix,
                             const std::u16string& run, uint32_t flags, bool fold,
                             CUnitProbes& probes) {
    if (after == u"\\M" || after == u"\\y")
        after_ = after[1] == u'M' ? Edge::end : Edge::either;
    else if (!after.empty())
        return false;
    const UnitProbe& a = probes.Ask(prefix + u"(" + run + u")+", flags);
    const bool edges = before_ != Edge::none || after_ != Edge::none;
    const UnitProbe& words = edges ? probes.Ask(prefix + u"(\\w)+", flags) : a;
    if (!a.ok || a.subs != 1 || !words.ok || words.subs != 1)
        return false;
    kinds_.assign(a.bits.size() * 64, 0);
    for (uint32_t w = 0; w < a.bits.size(); ++w) {
        for (uint64_t bits = a.bits[w]; bits; bits &= bits - 1)
            kinds_[w * 64 + uint32_t(std::countr_zero(bits))] |= run_unit;
        for (uint64_t bits = edges ? words.bits[w] : 0; bits; bits &= bits - 1)
            kinds_[w * 64 + uint32_t(std::countr_zero(bits))] |= word_unit;
    }
    fold_ = fold;
    single_ = true;
    return true;
}

bool CBackrefMatcher::same(char16_t x, char16_t y) const noexcept {
    return x == y || (fold_ && LowerUnit(x) == LowerUnit(y));
}

bool CBackrefMatcher::holds(Edge edge, const char16_t* text, uint32_t pos, uint32_t size,
                            uint32_t i) const noexcept {
    const bool before = i > pos && (kind(text[i - 1]) & word_unit);
    const bool after = i < size && (kind(text[i]) & word_unit);
    switch (edge) {
    case Edge::start:
        return !before && after;
    case Edge::end:
        return before && !after;
    case Edge::either:
        return before != after;
    default:
        return true;
    }
}

template <class Fits>
uint32_t CBackrefMatcher::overlap(const char16_t* a, const char16_t* b, uint32_t len,
                                  Fits fits) const {
    if (len <= direct_overlap) {
        for (uint32_t l = len; l > 0; --l) {
            const char16_t* s = a + (len - l);
            if (!same(s[0], b[0]) || !same(s[l - 1], b[l - 1]))
                continue;
            uint32_t k = 1;
            while (k < l && same(s[k], b[k]))
                ++k;
            if (k >= l && fits(l))
                return l;
        }
        return 0;
    }
    // The prefix table of b, then a run through it: the state after the last unit of a is
    // the longest prefix of b that ends a, and the table leads from it to every shorter one.
    auto key = [&](char16_t u) { return fold_ ? LowerUnit(u) : u; };
    std::vector<char16_t> pat(len);
    for (uint32_t k = 0; k < len; ++k)
        pat[k] = key(b[k]);
    std::vector<uint32_t> back(len + 1, 0);
    for (uint32_t k = 1, q = 0; k < len; ++k) {
        while (q > 0 && pat[k] != pat[q])
            q = back[q];
        if (pat[k] == pat[q])
            ++q;
        back[k + 1] = q;
    }
    uint32_t q = 0;
    for (uint32_t k = 0; k < len; ++k) {
        const char16_t u = key(a[k]);
        if (q == len)
            q = back[q];
        while (q > 0 && u != pat[q])
            q = back[q];
        if (u == pat[q])
            ++q;
    }
    while (q > 0 && !fits(q))
        q = back[q];
    return q;
}

bool CBackrefMatcher::find(const char16_t* text, uint32_t size, uint32_t pos, uint32_t& begin,
                           uint32_t& mid, uint32_t& end) const noexcept {
    if (single_) {
        // Every match is two units of the class, the second the copy of the first (the
        // engine matches the copy as the group first, then compares).
        for (uint32_t q = pos; q + 1 < size; ++q)
            if ((kind(text[q]) & kind(text[q + 1]) & run_unit) && same(text[q], text[q + 1]) &&
                holds(before_, text, pos, size, q) && holds(after_, text, pos, size, q + 2)) {
                begin = q;
                mid = q + 1;
                end = q + 2;
                return true;
            }
        return false;
    }
    uint32_t q = pos;
    while (q < size) {
        while (q < size && !(kind(text[q]) & run_unit))
            ++q;
        const uint32_t from = q; // the group's run, as far as this search sees it
        while (q < size && (kind(text[q]) & run_unit))
            ++q;
        const uint32_t m = q;
        uint32_t r = m;
        bool fits = true;
        for (const Gap& g : gaps_) {
            const uint32_t at = r;
            while (r < size && (kind(text[r]) & g.bit))
                ++r;
            if (r - at < g.lo || r - at > g.hi) {
                fits = false;
                break;
            }
        }
        if (!fits || r >= size || !(kind(text[r]) & run_unit) ||
            !holds(middle_, text, pos, size, m))
            continue; // no match starts in [from, m); the next may start in the run after m
        // The copy is a run of the group's class too, so it cannot reach past that run.
        uint32_t limit = r;
        while (limit < size && limit - r < m - from && (kind(text[limit]) & run_unit))
            ++limit;
        const uint32_t len = limit - r;
        const uint32_t l = overlap(text + (m - len), text + r, len, [&](uint32_t k) {
            return holds(before_, text, pos, size, m - k) && holds(after_, text, pos, size, r + k);
        });
        if (l > 0) {
            begin = m - l;
            mid = m;
            end = r + l;
            return true;
        }
    }
    return false;
}

bool CBackrefMatcher::Search(const char16_t* text, uint32_t size, MatchList& matches, uint32_t n,
                             uint32_t pos, bool groups) const {
    matches.clear();
    uint32_t begin = 0, mid = 0, end = 0;
    for (uint32_t i = 0;; ++i) {
        if (pos >= size || !find(text, size, pos, begin, mid, end))
            return false;
        if (i == n)
            break;
        pos = end;
    }
    matches.push_back({begin, end - begin});
    if (groups)
        matches.push_back({begin, mid - begin});
    return true;
}

} // namespace Vell::IMPL
