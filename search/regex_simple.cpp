// The analysis of a simple pattern, the engine probes that give its atoms, and the scan.
#include "search/regex_simple.h"
#include "search/unit_probe.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <map>
#include <string>

namespace Vell::IMPL {

namespace {

constexpr uint32_t known_flags = REGEX_EXTENDED | REGEX_NOCASE | REGEX_NEWLINE;
// Asking the engine about an atom scans every unit value once; a pattern with more distinct
// atoms than this is left to the engine rather than made slow to compile.
constexpr size_t max_probes = 32;
constexpr uint32_t unit_values = 0x10000;

// The shape of a pattern in the subset, before its atoms are resolved into unit sets. Each
// atom is kept as the text the engine would read for it.
struct Shape {
    std::vector<std::u16string> fixed;
    std::u16string run; // the atom with +, when repeated
    bool repeated = false;
    struct Group {
        uint32_t first, length;
        bool run;
    };
    std::vector<Group> groups;
};

bool is_ascii_punct(char16_t u) noexcept {
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}

// The end (one past the closing ']') of the bracket expression at `i`, or npos for any form
// this analysis does not take: a leading ']', a backslash, collating elements, equivalence
// classes, or a '[' that does not open a character class name.
uint32_t bracket_end(const char16_t* u, uint32_t n, uint32_t i) noexcept {
    uint32_t j = i + 1;
    if (j < n && u[j] == u'^')
        ++j;
    if (j < n && u[j] == u']')
        return npos;
    for (; j < n; ++j) {
        if (u[j] == u']')
            return j + 1;
        if (u[j] == u'\\')
            return npos;
        if (u[j] == u'[') {
            if (j + 1 >= n || u[j + 1] != u':')
                return npos;
            uint32_t k = j + 2;
            while (k < n && u[k] >= u'a' && u[k] <= u'z')
                ++k;
            if (k == j + 2 || k + 1 >= n || u[k] != u':' || u[k + 1] != u']')
                return npos;
            j = k + 1;
        }
    }
    return npos;
}

// The shape of the pattern, or false when it is outside the subset.
bool parse(const char16_t* u, uint32_t n, Shape& s) {
    std::vector<uint32_t> open; // groups not yet closed
    bool after_atom = false;
    for (uint32_t i = 0; i < n;) {
        const char16_t c = u[i];
        if (c == u')') {
            if (open.empty())
                return false;
            Shape::Group& g = s.groups[open.back()];
            open.pop_back();
            g.length = uint32_t(s.fixed.size()) - g.first;
            g.run = s.repeated;
            if (g.length == 0 && !g.run)
                return false;
            after_atom = false;
            ++i;
            continue;
        }
        if (c == u'+') {
            if (!after_atom || s.repeated)
                return false;
            s.run = std::move(s.fixed.back());
            s.fixed.pop_back();
            s.repeated = true;
            after_atom = false;
            ++i;
            continue;
        }
        // Anything else opens a group or is an atom, neither of which may follow the +.
        if (s.repeated)
            return false;
        uint32_t next = i + 1;
        if (c == u'(') {
            if (next < n && (u[next] == u'?' || u[next] == u'*'))
                return false;
            open.push_back(uint32_t(s.groups.size()));
            s.groups.push_back({uint32_t(s.fixed.size()), 0, false});
            after_atom = false;
            i = next;
            continue;
        }
        switch (c) {
        case u'[':
            next = bracket_end(u, n, i);
            if (next == npos)
                return false;
            break;
        case u'\\':
            if (next >= n || !is_ascii_punct(u[next]))
                return false;
            ++next;
            break;
        case u'*':
        case u'?':
        case u'{':
        case u'}':
        case u'|':
        case u'^':
        case u'$':
        case u']':
            return false;
        default:
            break;
        }
        s.fixed.emplace_back(u + i, u + next);
        after_atom = true;
        i = next;
    }
    return open.empty() && (!s.fixed.empty() || s.repeated);
}

// The units of a set that holds one or two of them; false for a bigger or an empty set.
bool small_set(const std::vector<uint64_t>& bits, char16_t (&units)[2]) noexcept {
    uint32_t count = 0;
    for (uint32_t w = 0; w < bits.size(); ++w)
        for (uint64_t b = bits[w]; b; b &= b - 1) {
            if (count == 2)
                return false;
            units[count++] = char16_t(w * 64 + uint32_t(std::countr_zero(b)));
        }
    if (count == 1)
        units[1] = units[0];
    return count > 0;
}

// The maximal runs of units in a set, each as its first and last unit.
std::vector<std::pair<uint32_t, uint32_t>> runs_of(const std::vector<uint64_t>& bits) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t v = 0; v < unit_values;) {
        const uint64_t word = bits[v >> 6] >> (v & 63);
        if (!(word & 1)) {
            v += word ? uint32_t(std::countr_zero(word)) : 64 - (v & 63);
            continue;
        }
        const uint32_t first = v;
        while (v < unit_values && ((bits[v >> 6] >> (v & 63)) & 1))
            ++v;
        runs.push_back({first, v - 1});
    }
    return runs;
}

// How much it costs to let the units first..last through a scan or to leave them out of a
// skip: ASCII units, the bulk of most texts, weigh most.
uint64_t weight(uint32_t first, uint32_t last) noexcept {
    const uint32_t ascii = first < 0x80 ? std::min<uint32_t>(last, 0x7F) - first + 1 : 0;
    return uint64_t(ascii) * 64 + (last - first + 1 - ascii);
}

template <class R> void set_range(R& r, uint32_t first, uint32_t last) noexcept {
    r.first[r.count] = char16_t(first);
    r.span[r.count] = char16_t(last - first);
    ++r.count;
}

// The fewest ranges, at most R::most, that hold every run: the gaps between runs that weigh
// most stay out, the others are let through to the full check.
template <class R> void cover(const std::vector<std::pair<uint32_t, uint32_t>>& runs, R& r) {
    r.count = 0;
    if (runs.empty())
        return;
    std::vector<uint32_t> kept(runs.size() - 1); // gap k lies after run k
    for (uint32_t k = 0; k < kept.size(); ++k)
        kept[k] = k;
    if (kept.size() > R::most - 1) {
        const auto heavier = [&](uint32_t a, uint32_t b) {
            const uint64_t wa = weight(runs[a].second + 1, runs[a + 1].first - 1),
                           wb = weight(runs[b].second + 1, runs[b + 1].first - 1);
            return wa != wb ? wa > wb : a < b;
        };
        std::nth_element(kept.begin(), kept.begin() + (R::most - 1), kept.end(), heavier);
        kept.resize(R::most - 1);
        std::sort(kept.begin(), kept.end());
    }
    uint32_t first = runs.front().first;
    for (uint32_t k : kept) {
        set_range(r, first, runs[k].second);
        first = runs[k + 1].first;
    }
    set_range(r, first, runs.back().second);
    r.low = 0;
    while (r.low < r.count && r.first[r.low] < 0x80)
        ++r.low;
}

// The runs, at most R::most, worth skipping eight units at a time: the heaviest, leaving out
// those too light to come up often.
template <class R> void core(std::vector<std::pair<uint32_t, uint32_t>> runs, R& r) {
    r.count = 0;
    const auto heavier = [](const std::pair<uint32_t, uint32_t>& a,
                            const std::pair<uint32_t, uint32_t>& b) {
        const uint64_t wa = weight(a.first, a.second), wb = weight(b.first, b.second);
        return wa != wb ? wa > wb : a.first < b.first;
    };
    std::sort(runs.begin(), runs.end(), heavier);
    for (const auto& run : runs) {
        if (r.count == R::most || weight(run.first, run.second) < 64)
            break;
        set_range(r, run.first, run.second);
    }
}

// The test of eight units against N ranges: all ones in each lane whose unit lies in one.
template <uint32_t N> class CRangeTest {
public:
    CRangeTest(const char16_t* first, const char16_t* span) noexcept {
        for (uint32_t i = 0; i < N; ++i) {
            first_[i] = _mm_set1_epi16(short(first[i]));
            span_[i] = _mm_set1_epi16(short(span[i]));
        }
    }
    __m128i operator()(__m128i x) const noexcept {
        // x - first, wrapping, is at most span exactly for units in the range.
        const __m128i zero = _mm_setzero_si128();
        __m128i in = zero;
        for (uint32_t i = 0; i < N; ++i)
            in = _mm_or_si128(
                in, _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(x, first_[i]), span_[i]), zero));
        return in;
    }

private:
    __m128i first_[N ? N : 1], span_[N ? N : 1];
};

__m128i load8(const char16_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// All ones in each lane whose unit lies in one of `count` ranges.
__m128i in_ranges(__m128i x, const char16_t* first, const char16_t* span, uint32_t count) noexcept {
    const __m128i zero = _mm_setzero_si128();
    __m128i in = zero;
    for (uint32_t i = 0; i < count; ++i)
        in = _mm_or_si128(
            in, _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(x, _mm_set1_epi16(short(first[i]))),
                                               _mm_set1_epi16(short(span[i]))),
                                zero));
    return in;
}

// The first start q in p..last, eight at a time while eight units can be read, whose unit lies
// in the `count` ranges and for which check(q) holds, or npos. The first L ranges start in ASCII
// and are tried on every unit; the others only on units at or above the first of them, which
// most texts seldom have. `p` is left where the scan stopped, past `last` when there is no
// start at all.
template <uint32_t L, class Check>
uint32_t scan_candidates(const char16_t* text, uint32_t size, uint32_t& p, uint32_t last,
                         const char16_t* first, const char16_t* span, uint32_t count,
                         Check check) noexcept {
    const CRangeTest<L> low(first, span);
    // With no range above ASCII only 0xFFFF gets this far, and no range takes it.
    const __m128i above = _mm_set1_epi16(short(L < count ? first[L] : 0xFFFF));
    const __m128i zero = _mm_setzero_si128();
    for (; p <= last && size - p >= 8; p += 8) {
        const __m128i x = load8(text + p);
        __m128i hit = low(x);
        const __m128i high = _mm_cmpeq_epi16(_mm_subs_epu16(above, x), zero);
        if (_mm_movemask_epi8(high))
            hit = _mm_or_si128(hit,
                               _mm_and_si128(high, in_ranges(x, first + L, span + L, count - L)));
        for (uint32_t mask = uint32_t(_mm_movemask_epi8(hit)); mask; mask &= mask - 1) {
            const uint32_t q = p + uint32_t(std::countr_zero(mask)) / 2;
            mask &= mask - 1; // each unit sets two bits
            if (q > last) {
                p = last + 1;
                return npos;
            }
            if (check(q))
                return q;
        }
    }
    return npos;
}

// The first unit at or after p (p <= size) that `has` refuses, or size; units in the ranges
// are accepted without asking, eight at a time.
template <uint32_t N, class Has>
uint32_t skip_run(const char16_t* text, uint32_t size, uint32_t p, const char16_t* first,
                  const char16_t* span, Has has) noexcept {
    const CRangeTest<N> test(first, span);
    while (size - p >= 8) {
        const uint32_t out = ~uint32_t(_mm_movemask_epi8(test(load8(text + p)))) & 0xFFFF;
        if (!out) {
            p += 8;
            continue;
        }
        const uint32_t q = p + uint32_t(std::countr_zero(out)) / 2;
        if (!has(text[q]))
            return q;
        p = q + 1;
    }
    while (p < size && has(text[p]))
        ++p;
    return p;
}

} // namespace

std::unique_ptr<CSimpleMatcher> CSimpleMatcher::Analyse(const char16_t* units, uint32_t n,
                                                        uint32_t flags, uint32_t subs,
                                                        CUnitProbes& probes) {
    if (!(flags & REGEX_EXTENDED) || (flags & ~known_flags))
        return nullptr;
    Shape shape;
    if (!parse(units, n, shape) || shape.groups.size() != subs)
        return nullptr;

    // A printable ASCII unit without ignoring case matches itself alone.
    auto plain = [&](const std::u16string& text) {
        return text.size() == 1 && text[0] >= 0x20 && text[0] <= 0x7E && text[0] != u'.' &&
               text[0] != u'[' && !(flags & REGEX_NOCASE);
    };
    std::vector<std::u16string> atoms = shape.fixed;
    if (shape.repeated)
        atoms.push_back(shape.run);
    std::erase_if(atoms, plain);
    std::sort(atoms.begin(), atoms.end());
    atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
    if (atoms.size() <= max_probes)
        probes.AskAtoms(atoms, flags);

    std::unique_ptr<CSimpleMatcher> m(new CSimpleMatcher);
    std::map<std::u16string, std::vector<uint64_t>> asked;
    auto resolve = [&](const std::u16string& text, Atom& atom) {
        if (plain(text)) {
            atom.bits.assign(unit_values / 64, 0);
            atom.bits[text[0] >> 6] |= uint64_t(1) << (text[0] & 63);
            return true;
        }
        auto it = asked.find(text);
        if (it == asked.end()) {
            if (asked.size() == max_probes)
                return false;
            // The units (atom)+ matches in the text of every unit value.
            const UnitProbe& answer = probes.Ask(u"(" + text + u")+", flags);
            if (!answer.ok || answer.subs != 1)
                return false;
            it = asked.emplace(text, answer.bits).first;
        }
        atom.bits = it->second;
        return true;
    };
    m->fixed_.resize(shape.fixed.size());
    for (size_t i = 0; i < shape.fixed.size(); ++i)
        if (!resolve(shape.fixed[i], m->fixed_[i]))
            return nullptr;
    m->repeated_ = shape.repeated;
    if (shape.repeated && !resolve(shape.run, m->run_))
        return nullptr;
    for (const Shape::Group& g : shape.groups)
        m->groups_.push_back({g.first, g.length, g.run});
    for (size_t k = 0; k < 2 && k < m->fixed_.size(); ++k) {
        if (!small_set(m->fixed_[k].bits, m->lead_[k]))
            break;
        m->small_ = uint32_t(k + 1);
    }
    if (m->small_ == 0)
        cover(runs_of((m->fixed_.empty() ? m->run_ : m->fixed_[0]).bits), m->cover_);
    if (m->repeated_)
        core(runs_of(m->run_.bits), m->core_);
    return m;
}

bool CSimpleMatcher::fits(const char16_t* text, uint32_t p) const noexcept {
    const uint32_t count = uint32_t(fixed_.size());
    for (uint32_t i = 0; i < count; ++i)
        if (!fixed_[i].has(text[p + i]))
            return false;
    return !repeated_ || run_.has(text[p + count]);
}

uint32_t CSimpleMatcher::find_start(const char16_t* text, uint32_t size,
                                    uint32_t pos) const noexcept {
    const uint32_t need = uint32_t(fixed_.size()) + (repeated_ ? 1 : 0);
    if (pos >= size || size - pos < need)
        return npos;
    const uint32_t last = size - need; // the last start that leaves room
    uint32_t p = pos;
    if (small_ > 0) {
        // Eight starts at a time: the first one or two units against their small sets.
        const __m128i a0 = _mm_set1_epi16(short(lead_[0][0])),
                      a1 = _mm_set1_epi16(short(lead_[0][1]));
        const __m128i b0 = _mm_set1_epi16(short(lead_[1][0])),
                      b1 = _mm_set1_epi16(short(lead_[1][1]));
        const uint32_t reach = 8 + (small_ - 1); // units read from p
        while (p <= last && size - p >= reach) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
            __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(x, a0), _mm_cmpeq_epi16(x, a1));
            if (small_ == 2) {
                const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p + 1));
                hit = _mm_and_si128(hit,
                                    _mm_or_si128(_mm_cmpeq_epi16(y, b0), _mm_cmpeq_epi16(y, b1)));
            }
            for (uint32_t mask = uint32_t(_mm_movemask_epi8(hit)); mask; mask &= mask - 1) {
                const uint32_t q = p + uint32_t(std::countr_zero(mask)) / 2;
                mask &= mask - 1; // each unit sets two bits
                if (q > last)
                    return npos;
                if (fits(text, q))
                    return q;
            }
            p += 8;
        }
    } else {
        static_assert(Ranges::most == 5);
        const auto check = [this, text](uint32_t q) { return fits(text, q); };
        const char16_t *first = cover_.first, *span = cover_.span;
        const uint32_t count = cover_.count;
        if (count == 0)
            return npos; // the first atom accepts nothing
        uint32_t found = npos;
        switch (cover_.low) {
        case 0:
            found = scan_candidates<0>(text, size, p, last, first, span, count, check);
            break;
        case 1:
            found = scan_candidates<1>(text, size, p, last, first, span, count, check);
            break;
        case 2:
            found = scan_candidates<2>(text, size, p, last, first, span, count, check);
            break;
        case 3:
            found = scan_candidates<3>(text, size, p, last, first, span, count, check);
            break;
        case 4:
            found = scan_candidates<4>(text, size, p, last, first, span, count, check);
            break;
        default:
            found = scan_candidates<5>(text, size, p, last, first, span, count, check);
            break;
        }
        if (found != npos)
            return found;
    }
    for (; p <= last; ++p)
        if (fits(text, p))
            return p;
    return npos;
}

uint32_t CSimpleMatcher::run_end(const char16_t* text, uint32_t size, uint32_t p) const noexcept {
    const auto has = [this](char16_t u) { return run_.has(u); };
    const char16_t *first = core_.first, *span = core_.span;
    static_assert(Ranges::most == 5);
    switch (core_.count) {
    case 0:
        while (p < size && has(text[p]))
            ++p;
        return p;
    case 1:
        return skip_run<1>(text, size, p, first, span, has);
    case 2:
        return skip_run<2>(text, size, p, first, span, has);
    case 3:
        return skip_run<3>(text, size, p, first, span, has);
    case 4:
        return skip_run<4>(text, size, p, first, span, has);
    default:
        return skip_run<5>(text, size, p, first, span, has);
    }
}

bool CSimpleMatcher::Search(const char16_t* text, uint32_t size, MatchList& matches, uint32_t n,
                            uint32_t pos, bool groups) const {
    matches.clear();
    if (size == 0 || pos >= size)
        return false;
    matches.reserve(10);
    const uint32_t count = uint32_t(fixed_.size());
    uint32_t start = 0, end = pos;
    for (uint32_t i = 0;; ++i) {
        start = find_start(text, size, end);
        if (start == npos)
            return false;
        end = start + count;
        if (repeated_)
            // Longest at the leftmost start: the whole run of the repeated atom.
            end = run_end(text, size, end + 1);
        if (i == n)
            break;
    }
    matches.push_back({start, end - start});
    if (groups) {
        const uint32_t last = std::min<uint32_t>(uint32_t(groups_.size()), 9);
        const uint32_t tail = end - start - count; // units of the repeated atom
        for (uint32_t k = 0; k < last; ++k) {
            const Group& g = groups_[k];
            matches.push_back({start + g.first, g.length + (g.run ? tail : 0)});
        }
    }
    return true;
}

bool CSimpleMatcher::MayHoldLineFeed() const noexcept {
    for (const Atom& a : fixed_)
        if (a.has(u'\n'))
            return true;
    return repeated_ && run_.has(u'\n');
}

} // namespace Vell::IMPL
