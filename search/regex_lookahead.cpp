// The parse of the run-and-lookahead shape and the scan for its matches.
//
// Why the run's start: the atom repeated takes every unit of its class, so from a start s in a
// run [r0, r1) of the class the match may end anywhere in (s, r1] where the literal begins (or,
// looking ahead for its absence, does not) and what follows holds; whether an end qualifies
// depends on the text around it alone, so a start later in the run has fewer ends than r0, and
// if r0 has none the run has no match. The engine takes the longest match at the leftmost
// start: r0 and the last such end. A backspace taken after the run cannot be a unit of it, so
// its only end is r1.
#include "search/regex_lookahead.h"

#include "search/pattern_scan.h"
#include "search/unit_probe.h"

#include <emmintrin.h>

#include <bit>
#include <string_view>

namespace Vell::IMPL {

namespace {

constexpr uint32_t known_flags = REGEX_EXTENDED | REGEX_NEWLINE;
constexpr size_t max_ahead = 64;

} // namespace

std::unique_ptr<CLookaheadMatcher> CLookaheadMatcher::Analyse(const char16_t* units, uint32_t n,
                                                              uint32_t flags, uint32_t subs,
                                                              CUnitProbes& probes) {
    if (subs != 0 || (flags & ~known_flags) || !(flags & REGEX_EXTENDED))
        return nullptr;
    const std::u16string_view p(units, n);
    if (!p.starts_with(u"***:"))
        return nullptr;
    size_t i = 4;
    if (p.substr(i).starts_with(u"(?")) {
        size_t j = i + 2;
        while (j < n && std::u16string_view(u"mnpsw").find(p[j]) != std::u16string_view::npos)
            ++j;
        if (j >= n || p[j] != u')')
            return nullptr;
        i = j + 1;
    }
    const std::u16string prefix(p.substr(0, i));
    const size_t atom_from = i;
    if (!one_unit_atom(p, i))
        return nullptr;
    const std::u16string atom(p.substr(atom_from, i - atom_from));
    std::unique_ptr<CLookaheadMatcher> m(new CLookaheadMatcher());
    if (p.substr(i).starts_with(u"+(?!"))
        m->negative_ = true;
    else if (!p.substr(i).starts_with(u"+(?="))
        return nullptr;
    i += 4;
    const size_t close = p.find(u')', i);
    if (close == std::u16string_view::npos)
        return nullptr;
    const std::u16string_view ahead = p.substr(i, close - i);
    if (ahead.empty() || ahead.size() > max_ahead ||
        ahead.find_first_of(u"\\^$.[]()|*+?{}\n") != std::u16string_view::npos)
        return nullptr;
    // What may follow: nothing, a word constraint, or the backspace unit.
    const std::u16string_view after = p.substr(close + 1);
    if (after == u"\\y")
        m->edge_ = Edge::either;
    else if (after == u"\\Y")
        m->edge_ = Edge::inside;
    else if (after == u"\\m")
        m->edge_ = Edge::start;
    else if (after == u"\\M")
        m->edge_ = Edge::end;
    else if (after == u"\\b")
        m->edge_ = Edge::backspace;
    else if (!after.empty())
        return nullptr;
    const UnitProbe& a = probes.Ask(prefix + u"(" + atom + u")+", flags);
    if (!a.ok || a.subs != 1)
        return nullptr;
    const bool edges = m->edge_ != Edge::none && m->edge_ != Edge::backspace;
    const UnitProbe& words = edges ? probes.Ask(prefix + u"(\\w)+", flags) : a;
    if (!words.ok || words.subs != 1)
        return nullptr;
    m->kinds_.assign(a.bits.size() * 64, 0);
    for (uint32_t w = 0; w < a.bits.size(); ++w) {
        for (uint64_t bits = a.bits[w]; bits; bits &= bits - 1)
            m->kinds_[w * 64 + uint32_t(std::countr_zero(bits))] |= run_unit;
        for (uint64_t bits = edges ? words.bits[w] : 0; bits; bits &= bits - 1)
            m->kinds_[w * 64 + uint32_t(std::countr_zero(bits))] |= word_unit;
    }
    // A unit taken after the run must end it, or the run's end is not fixed by the text.
    if (m->edge_ == Edge::backspace && (m->kinds_[u'\b'] & run_unit))
        return nullptr;
    m->ahead_.assign(ahead);
    return m;
}

bool CLookaheadMatcher::ends_at(const char16_t* text, uint32_t size, uint32_t e) const noexcept {
    const uint32_t m = uint32_t(ahead_.size());
    const bool ahead =
        size - e >= m && text[e] == ahead_[0] &&
        std::u16string_view(text + e + 1, m - 1) == std::u16string_view(ahead_).substr(1);
    if (ahead == negative_)
        return false;
    if (edge_ == Edge::none)
        return true;
    // The unit before e is the run's, inside the searched units; past their end there is no
    // word unit, as the engine sees it.
    const bool before = kinds_[text[e - 1]] & word_unit;
    const bool after = e < size && (kinds_[text[e]] & word_unit);
    switch (edge_) {
    case Edge::either:
        return before != after;
    case Edge::inside:
        return before == after;
    case Edge::start:
        return !before && after;
    case Edge::end:
        return before && !after;
    case Edge::backspace:
        return e < size && text[e] == u'\b';
    default:
        return true;
    }
}

uint32_t CLookaheadMatcher::next_ahead(const char16_t* text, uint32_t size,
                                       uint32_t from) const noexcept {
    const uint32_t m = uint32_t(ahead_.size());
    if (size < m || from > size - m)
        return npos;
    const uint32_t last = size - m; // the last place where the literal fits
    const std::u16string_view ahead(ahead_);
    uint32_t p = from;
    // The literal's first and last units checked eight places at a time.
    const __m128i first = _mm_set1_epi16(short(ahead[0])),
                  final = _mm_set1_epi16(short(ahead[m - 1]));
    for (; last - p >= 8 && p <= last; p += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p + m - 1));
        uint32_t mask = uint32_t(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(x, first), _mm_cmpeq_epi16(y, final))));
        for (; mask; mask &= mask - 1) {
            const uint32_t k = uint32_t(std::countr_zero(mask)) / 2;
            mask &= ~(1u << (2 * k));
            if (std::u16string_view(text + p + k, m) == ahead)
                return p + k;
        }
    }
    for (; p <= last; ++p)
        if (std::u16string_view(text + p, m) == ahead)
            return p;
    return npos;
}

bool CLookaheadMatcher::find(const char16_t* text, uint32_t size, uint32_t pos, uint32_t& begin,
                             uint32_t& end) const noexcept {
    const uint32_t taken = edge_ == Edge::backspace ? 1 : 0;
    if (!negative_) {
        // Every end has the literal after it, so the first place of the literal that ends a
        // unit of the run and meets what follows is in the leftmost run that matches.
        for (uint32_t e = next_ahead(text, size, pos + 1); e != npos;
             e = next_ahead(text, size, e + 1)) {
            if (!(kinds_[text[e - 1]] & run_unit) || !ends_at(text, size, e))
                continue;
            uint32_t r0 = e - 1, r1 = e;
            while (r0 > pos && (kinds_[text[r0 - 1]] & run_unit))
                --r0;
            while (r1 < size && (kinds_[text[r1]] & run_unit))
                ++r1;
            begin = r0;
            end = e + taken;
            for (uint32_t later = r1; later > e; --later)
                if (ends_at(text, size, later)) {
                    end = later + taken;
                    break;
                }
            return true;
        }
        return false;
    }
    for (uint32_t q = pos; q < size;) {
        while (q < size && !(kinds_[text[q]] & run_unit))
            ++q;
        const uint32_t r0 = q;
        while (q < size && (kinds_[text[q]] & run_unit))
            ++q;
        // The last end in (r0, q] where the lookahead and what follows it hold.
        for (uint32_t e = q; e > r0; --e)
            if (ends_at(text, size, e)) {
                begin = r0;
                end = e + taken;
                return true;
            }
    }
    return false;
}

bool CLookaheadMatcher::Search(const char16_t* text, uint32_t size, MatchList& matches, uint32_t n,
                               uint32_t pos) const {
    matches.clear();
    uint32_t begin = 0, end = 0;
    for (uint32_t i = 0;; ++i) {
        if (pos >= size || !find(text, size, pos, begin, end))
            return false;
        if (i == n)
            break;
        pos = end;
    }
    matches.push_back({begin, end - begin});
    return true;
}

} // namespace Vell::IMPL
