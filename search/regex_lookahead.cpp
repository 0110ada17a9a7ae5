// The parse of the run-and-lookahead shape and the scan for its matches.
//
// Why the run's start: the atom repeated takes every unit of its class, so from a start s in a
// run [r0, r1) of the class the match may end anywhere in (s, r1] where the literal begins; a
// start later in the run has fewer ends than r0, so if r0 has none the run has no match. The
// engine takes the longest match at the leftmost start: r0 and the last such end.
#include "search/regex_lookahead.h"

#include "search/pattern_scan.h"
#include "search/unit_probe.h"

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
    if (!p.substr(i).starts_with(u"+(?=") || !p.ends_with(u")"))
        return nullptr;
    const std::u16string_view ahead = p.substr(i + 4, n - 1 - (i + 4));
    if (ahead.empty() || ahead.size() > max_ahead ||
        ahead.find_first_of(u"\\^$.[]()|*+?{}\n") != std::u16string_view::npos)
        return nullptr;
    const UnitProbe& a = probes.Ask(prefix + u"(" + atom + u")+", flags);
    if (!a.ok || a.subs != 1)
        return nullptr;
    std::unique_ptr<CLookaheadMatcher> m(new CLookaheadMatcher());
    m->run_.assign(a.bits.size() * 64, 0);
    for (uint32_t w = 0; w < a.bits.size(); ++w)
        for (uint64_t bits = a.bits[w]; bits; bits &= bits - 1)
            m->run_[w * 64 + uint32_t(std::countr_zero(bits))] = 1;
    m->ahead_.assign(ahead);
    return m;
}

bool CLookaheadMatcher::find(const char16_t* text, uint32_t size, uint32_t pos, uint32_t& begin,
                             uint32_t& end) const noexcept {
    const uint32_t m = uint32_t(ahead_.size());
    for (uint32_t q = pos; q < size;) {
        while (q < size && !run_[text[q]])
            ++q;
        const uint32_t r0 = q;
        while (q < size && run_[text[q]])
            ++q;
        // The last end in (r0, q] where the literal begins, within the text.
        for (uint32_t e = q; e > r0; --e)
            if (size - e >= m && std::u16string_view(text + e, m) == ahead_) {
                begin = r0;
                end = e;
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
