// The sequence matcher: its tables from the shape and the engine's answers, and its scan.
#include "search/regex_sequence.h"

#include "search/sequence_shape.h"
#include "search/tcl_library.h"
#include "search/unit_probe.h"

#include <tmmintrin.h>

#include <algorithm>
#include <bit>
#include <map>
#include <string>
#include <unordered_map>

namespace Vell::IMPL {

namespace {

constexpr uint32_t known_flags = REGEX_EXTENDED | REGEX_NOCASE | REGEX_NEWLINE;
constexpr uint32_t unit_values = 0x10000;
constexpr uint32_t none = UINT32_MAX; // no start reaches a position
// Asking the engine about an atom scans every unit value once; a pattern with more distinct
// atoms than this is left to the engine rather than made slow to compile.
constexpr size_t max_probes = 32;
constexpr uint32_t max_colors = 256;
constexpr uint8_t word_constraints =
    CONSTRAINT_BOUNDARY | CONSTRAINT_INSIDE | CONSTRAINT_WORD_START | CONSTRAINT_WORD_END;

// Whether the engine, compiled with `flags`, finds `pattern` in `text`.
bool engine_finds(const std::u16string& pattern, uint32_t flags, const std::u16string& text) {
    auto object = [](const std::u16string& s) {
        Tcl_Obj* o =
            Tcl().newUnicodeObj(reinterpret_cast<const Tcl_UniChar*>(s.data()), int(s.size()));
        Tcl_IncrRefCount(o);
        return o;
    };
    Tcl_Obj* p = object(pattern);
    Tcl_Obj* t = object(text);
    Tcl_RegExp re = Tcl().getRegExpFromObj(nullptr, p, int(flags));
    const bool found = re && Tcl().regExpExecObj(nullptr, re, t, 0, 1, 0) == 1;
    DecrRefCount(t);
    DecrRefCount(p);
    return found;
}

// A printable ASCII unit without ignoring case matches itself alone.
bool plain_atom(const std::u16string& text, uint32_t flags) noexcept {
    return text.size() == 1 && text[0] >= 0x20 && text[0] <= 0x7E && text[0] != u'.' &&
           !(flags & REGEX_NOCASE);
}

// The unit set of each distinct atom, asked of the engine; false when it cannot answer.
bool resolve_atoms(const SequenceShape& shape, uint32_t flags, CUnitProbes& probes,
                   std::map<std::u16string, std::vector<uint64_t>>& sets) {
    std::vector<std::u16string> asked;
    for (const SequenceShape::Atom& a : shape.atoms)
        if (!plain_atom(a.text, flags))
            asked.push_back(a.text);
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    if (asked.size() > max_probes)
        return false;
    // The batch asks "(atom)+" without a prefix: only for the extended syntax.
    if (shape.prefix.empty())
        probes.AskAtoms(asked, flags);
    for (const SequenceShape::Atom& a : shape.atoms) {
        if (sets.count(a.text))
            continue;
        std::vector<uint64_t>& bits = sets[a.text];
        if (plain_atom(a.text, flags)) {
            bits.assign(unit_values / 64, 0);
            bits[a.text[0] >> 6] |= uint64_t(1) << (a.text[0] & 63);
            continue;
        }
        const UnitProbe& answer = probes.Ask(shape.prefix + u"(" + a.text + u")+", flags);
        if (!answer.ok || answer.subs != 1)
            return false;
        bits = answer.bits;
    }
    return true;
}

bool has_bit(const std::vector<uint64_t>& bits, uint32_t v) noexcept {
    return (bits[v >> 6] >> (v & 63)) & 1;
}

// Whether a position that takes one unit from `bits` is exactly the literal unit `u`.
bool is_unit(const std::vector<uint64_t>& bits, const CLinePlan::Unit& u) {
    uint32_t count = 0;
    for (uint64_t w : bits)
        count += uint32_t(std::popcount(w));
    return count == (u.a == u.b ? 1u : 2u) && has_bit(bits, u.a) && has_bit(bits, u.b);
}

// The most units before `needle` in a match, and the positions that may take them: it must
// lie on a run of positions taken once that accept its units exactly, and of all such runs
// the widest distance from the start counts and the positions before the last one. Neither
// is known (UINT32_MAX, every position) when no run fits; the distance is not bounded when a
// repeated position comes first.
void lead_of(const CLinePlan::Literal& needle,
             const std::vector<const std::vector<uint64_t>*>& bits, uint64_t varying,
             const std::vector<uint32_t>& most_before, uint32_t& lead, uint64_t& leading) {
    const uint32_t m = uint32_t(needle.size()), count = uint32_t(bits.size());
    uint32_t widest = 0, last = count;
    for (uint32_t j = 0; m > 0 && j + m <= count; ++j) {
        bool here = true;
        for (uint32_t k = 0; k < m && here; ++k)
            here = !((varying >> (j + k)) & 1) && is_unit(*bits[j + k], needle[k]);
        if (!here)
            continue;
        widest = most_before[j] == none ? none : std::max(widest, most_before[j]);
        last = j;
    }
    if (last == count)
        return;
    lead = widest;
    leading = (uint64_t(1) << last) - 1;
}

} // namespace

std::unique_ptr<CSequenceMatcher> CSequenceMatcher::Analyse(const char16_t* units, uint32_t n,
                                                            uint32_t flags, uint32_t subs,
                                                            CUnitProbes& probes,
                                                            const CLinePlan* plan) {
    if (!(flags & REGEX_EXTENDED) || (flags & ~known_flags))
        return nullptr;
    SequenceShape shape;
    if (!parse_sequence(units, n, shape) || shape.groups.size() != subs)
        return nullptr;
    std::map<std::u16string, std::vector<uint64_t>> sets;
    if (!resolve_atoms(shape, flags, probes, sets))
        return nullptr;

    std::unique_ptr<CSequenceMatcher> m(new CSequenceMatcher);
    // Repetitions spelled out: a{2,4} is a a a? a?, a{2,} is a a+, a* one optional loop.
    std::vector<const std::vector<uint64_t>*> bits;
    std::vector<uint32_t> first_of; // by atom, then one past the last: its first position
    for (size_t k = 0; k < shape.atoms.size(); ++k) {
        const SequenceShape::Atom& a = shape.atoms[k];
        first_of.push_back(uint32_t(bits.size()));
        const uint32_t copies = a.hi == UINT32_MAX ? std::max<uint32_t>(a.lo, 1) : a.hi;
        if (bits.size() + copies > most)
            return nullptr;
        for (uint32_t c = 0; c < copies; ++c) {
            const uint64_t bit = uint64_t(1) << bits.size();
            if (c >= a.lo)
                m->optional_ |= bit;
            if (a.hi == UINT32_MAX && c + 1 == copies)
                m->loops_ |= bit;
            bits.push_back(&sets[a.text]);
        }
        m->gates_[first_of.back()] |= shape.constraints[k];
    }
    m->count_ = uint32_t(bits.size());
    first_of.push_back(m->count_);
    m->gates_[m->count_] |= shape.constraints.back();
    for (uint32_t g = 0; g <= m->count_; ++g)
        m->gated_ |= m->gates_[g] != 0;

    for (uint32_t j = 0; j < m->count_; ++j) {
        m->first_ |= uint64_t(1) << j;
        if (!((m->optional_ >> j) & 1))
            break;
        m->empty_ = j + 1 == m->count_;
    }

    if (shape.atoms.size() == 1 && !m->gated_ && shape.atoms[0].lo > 0) {
        m->run_lo_ = shape.atoms[0].lo;
        m->run_hi_ = shape.atoms[0].hi;
    }

    bool words = false, anchors = false;
    for (uint32_t g = 0; g <= m->count_; ++g) {
        words |= (m->gates_[g] & word_constraints) != 0;
        anchors |= (m->gates_[g] & (CONSTRAINT_BOL | CONSTRAINT_EOL)) != 0;
    }
    std::vector<uint64_t> word_units;
    if (words) {
        // The engine's word constraints look at the units of its word class.
        const UnitProbe& answer = probes.Ask(shape.prefix + u"(\\w)+", flags);
        if (!answer.ok || answer.subs != 1)
            return nullptr;
        word_units = answer.bits;
        m->words_ = true;
    }
    if (anchors) {
        m->bol_at_lf_ = engine_finds(shape.prefix + u"^x", flags, u"a\nx");
        m->eol_at_lf_ = engine_finds(shape.prefix + u"x$", flags, u"x\na");
    }

    // Colors: units that every position and the word class treat alike share one. Neighbour
    // units mostly do, so the last color is tried first.
    m->colors_.resize(unit_values);
    std::unordered_map<uint64_t, uint8_t> color_of;
    uint64_t last = ~uint64_t(0);
    uint8_t last_color = 0;
    for (uint32_t v = 0; v < unit_values; ++v) {
        uint64_t mask = v == u'\n' ? lf_bit : 0;
        for (uint32_t j = 0; j < m->count_; ++j)
            mask |= uint64_t(has_bit(*bits[j], v)) << j;
        if (words && has_bit(word_units, v))
            mask |= word_bit;
        if (mask != last) {
            auto it = color_of.find(mask);
            if (it == color_of.end()) {
                if (m->masks_.size() == max_colors)
                    return nullptr;
                it = color_of.emplace(mask, uint8_t(m->masks_.size())).first;
                m->masks_.push_back(mask);
            }
            last = mask;
            last_color = it->second;
        }
        m->colors_[v] = last_color;
    }

    if (m->run_lo_) {
        // The ASCII units the repeated atom accepts, by low nibble the high nibbles (0-7).
        for (uint32_t v = 0; v < 0x80; ++v)
            if (m->mask(char16_t(v)) & 1)
                m->run_ascii_[v & 15] |= uint8_t(1u << (v >> 4));
    }

    // Widths: the fewest and the most units before each gap and after it.
    std::vector<uint32_t> least_before(m->count_ + 1, 0), most_before(m->count_ + 1, 0);
    std::vector<uint32_t> least_after(m->count_ + 1, 0), most_after(m->count_ + 1, 0);
    for (uint32_t j = 0; j < m->count_; ++j) {
        const bool opt = (m->optional_ >> j) & 1, loop = (m->loops_ >> j) & 1;
        least_before[j + 1] = least_before[j] + (opt ? 0 : 1);
        most_before[j + 1] = loop || most_before[j] == none ? none : most_before[j] + 1;
    }
    for (uint32_t j = m->count_; j-- > 0;) {
        const bool opt = (m->optional_ >> j) & 1, loop = (m->loops_ >> j) & 1;
        least_after[j] = least_after[j + 1] + (opt ? 0 : 1);
        most_after[j] = loop || most_after[j + 1] == none ? none : most_after[j + 1] + 1;
    }
    auto edge = [&](uint32_t g, Edge& e) {
        if (least_before[g] == most_before[g])
            e = {true, least_before[g]};
        else if (least_after[g] == most_after[g])
            e = {false, least_after[g]};
        else
            return false;
        return true;
    };
    for (const SequenceShape::Group& g : shape.groups) {
        Group out;
        if (!edge(first_of[g.first], out.begin) || !edge(first_of[g.end], out.end))
            return nullptr;
        m->groups_.push_back(out);
    }

    if (plan && plan->needles().size() == 1)
        lead_of(plan->needles()[0], bits, m->optional_ | m->loops_, most_before, m->lead_,
                m->leading_);
    return m;
}

uint8_t CSequenceMatcher::context(const char16_t* text, uint32_t size, uint32_t pos, uint32_t t,
                                  int eflags) const noexcept {
    // The engine sees nothing before pos nor after size, and takes both for non-word units.
    const bool before = t > pos, after = t < size;
    const char16_t p = before ? text[t - 1] : 0, q = after ? text[t] : 0;
    uint8_t c = 0;
    if ((!before && !(eflags & TCL_REG_NOTBOL)) || (before && bol_at_lf_ && p == u'\n'))
        c |= CONSTRAINT_BOL;
    if ((!after && !(eflags & TCL_REG_NOTEOL)) || (after && eol_at_lf_ && q == u'\n'))
        c |= CONSTRAINT_EOL;
    if (words_) {
        const bool wp = before && (mask(p) & word_bit), wq = after && (mask(q) & word_bit);
        c |= wp != wq ? CONSTRAINT_BOUNDARY : CONSTRAINT_INSIDE;
        if (!wp && wq)
            c |= CONSTRAINT_WORD_START;
        if (wp && !wq)
            c |= CONSTRAINT_WORD_END;
    }
    return c;
}

template <uint32_t N>
bool CSequenceMatcher::scan(const char16_t* text, uint32_t size, uint32_t pos, uint32_t from,
                            uint32_t last, bool line, int eflags, uint32_t& best,
                            uint32_t& best_end, uint32_t& resume) const noexcept {
    const uint32_t count = N ? N : count_;
    // By position, the earliest start of the threads that have just taken a unit there; none
    // in `loop` where it does not repeat and in `skip` where it may not be left out, else 0,
    // so that a bitwise or takes the way away.
    uint32_t took[N ? N : most], loop[N ? N : most], skip[N ? N : most], gate[N ? N + 1 : most + 1];
    for (uint32_t j = 0; j < count; ++j) {
        took[j] = none;
        loop[j] = (loops_ >> j) & 1 ? 0 : none;
        skip[j] = (optional_ >> j) & 1 ? 0 : none;
    }
    for (uint32_t g = 0; g <= count; ++g)
        gate[g] = 0;
    best = none;
    const uint64_t stops = first_ | (line ? lf_bit : 0);
    resume = size;
    bool alive = false;
    // Without constraints, a unit that leaves every start where it was and ends no match
    // does the same for every unit the positions treat alike that follows it.
    const bool steady = !gated_ && !empty_;
    const uint64_t positions = count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    for (uint32_t t = from;; ++t) {
        if (!alive && best == none) {
            if (!empty_) {
                // No thread: skip the units no match begins with, up to the line's end.
                const uint32_t end = std::min(size, last + 1);
                while (t < end && !(mask(text[t]) & stops))
                    ++t;
                if (t >= end) {
                    resume = end;
                    return false;
                }
                if (!(mask(text[t]) & first_)) {
                    resume = t + 1;
                    return false;
                }
            } else if (t > last) {
                resume = t;
                return false;
            }
        }
        if (gated_) {
            const uint8_t ctx = context(text, size, pos, t, eflags);
            for (uint32_t g = 0; g <= count; ++g)
                gate[g] = (gates_[g] & ~ctx) ? none : 0;
        }
        const uint64_t accepts = t < size ? mask(text[t]) : 0;
        // One sweep: the threads about to take a unit at each position, the step over unit t,
        // and the earliest start of the matches that end at t.
        uint32_t e = best == none && t <= last ? t : none, lowest = none, changed = 0;
        for (uint32_t j = 0; j < count; ++j) {
            const uint32_t entering = e | gate[j], old = took[j];
            uint32_t next = std::min(entering, old | loop[j]) | (uint32_t((accepts >> j) & 1) - 1);
            next |= uint32_t(0) - uint32_t(next > best);
            took[j] = next;
            lowest = std::min(lowest, next);
            changed |= next ^ old;
            e = std::min(old, entering | skip[j]);
        }
        e |= gate[count];
        if (e != none && e <= best) {
            best = e;
            best_end = t;
        }
        if (t == size)
            break;
        alive = lowest != none;
        if (steady && alive && !changed && e == none) {
            const uint64_t same = accepts & positions;
            while (t + 1 < size && (mask(text[t + 1]) & positions) == same)
                ++t;
        }
        if (!alive) {
            if (best != none)
                break;
            if (line && (accepts & lf_bit)) {
                resume = t + 1;
                return false;
            }
        }
    }
    return best != none;
}

__attribute__((target("ssse3"))) uint64_t
CSequenceMatcher::run_bits(const char16_t* at, uint64_t& line_feeds) const noexcept {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run_ascii_));
    // One bit for each high nibble below 8; none from 8 on (wider units are asked below).
    const __m128i high_bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i upper = _mm_set1_epi16(short(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    uint64_t bits = 0, wide = 0;
    line_feeds = 0;
    for (uint32_t q = 0; q < 64; q += 16) {
        const __m128i* v = reinterpret_cast<const __m128i*>(at + q);
        const __m128i lo = _mm_loadu_si128(v), hi = _mm_loadu_si128(v + 1);
        const __m128i x = _mm_packus_epi16(lo, hi);
        const __m128i found =
            _mm_and_si128(_mm_shuffle_epi8(table, _mm_and_si128(x, nibble)),
                          _mm_shuffle_epi8(high_bits, _mm_and_si128(_mm_srli_epi16(x, 4), nibble)));
        const __m128i narrow = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(lo, upper), zero),
                                               _mm_cmpeq_epi16(_mm_and_si128(hi, upper), zero));
        const uint64_t ascii = uint32_t(_mm_movemask_epi8(narrow));
        bits |=
            (~uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(found, zero)))) & ascii & 0xFFFF)
            << q;
        wide |= (~ascii & 0xFFFF) << q;
        line_feeds |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')))))
                      << q;
    }
    for (; wide; wide &= wide - 1) {
        const uint32_t k = uint32_t(std::countr_zero(wide));
        bits |= uint64_t(mask(at[k]) & 1) << k;
    }
    return bits;
}

uint32_t CSequenceMatcher::run_blocks(const char16_t* text, uint32_t size, uint32_t& p,
                                      uint32_t end, bool line, bool& stop) const noexcept {
    // Sixty-four units at a time: a start is a unit from which run_lo_ units are accepted,
    // and the first such is the leftmost match's (an earlier start would have one more).
    const uint32_t lo = run_lo_, step = 65 - lo;
    while (p < end && size - p >= 64) {
        uint64_t line_feeds = 0;
        const uint64_t accepted = run_bits(text + p, line_feeds);
        uint64_t starts = accepted;
        uint32_t have = 1; // starts has bit k when units k..k+have-1 are all accepted
        for (; 2 * have <= lo; have *= 2)
            starts &= starts >> have;
        if (have < lo)
            starts &= starts >> (lo - have);
        // Bits from `step` on lack the units past the block; starts must lie below end.
        uint32_t room = std::min(step, end - p);
        line_feeds &= ~accepted;
        const uint32_t feed = line && line_feeds ? uint32_t(std::countr_zero(line_feeds)) : 64;
        if (feed < room)
            room = feed;
        if (room < 64)
            starts &= (uint64_t(1) << room) - 1;
        if (starts)
            return p + uint32_t(std::countr_zero(starts));
        if (feed < step && feed < end - p) {
            p += feed; // no match before this line feed
            stop = true;
            return npos;
        }
        p += std::min(step, end - p);
    }
    return npos;
}

bool CSequenceMatcher::run(const char16_t* text, uint32_t size, uint32_t from, uint32_t last,
                           bool line, uint32_t& best, uint32_t& best_end,
                           uint32_t& resume) const noexcept {
    const uint32_t end = std::min(size, last + 1);
    uint32_t t = from;
    if (run_lo_ <= 32 && has_ssse3()) {
        bool feed = false;
        const uint32_t start = run_blocks(text, size, t, end, line, feed);
        if (feed) {
            resume = t + 1;
            return false;
        }
        if (start != npos) {
            uint32_t u = start + run_lo_;
            while (u < size && u - start < run_hi_ && (mask(text[u]) & 1))
                ++u;
            best = start;
            best_end = u;
            return true;
        }
    }
    for (; t < end;) {
        if (!(mask(text[t]) & 1)) {
            if (line && text[t] == u'\n') {
                resume = t + 1;
                return false;
            }
            ++t;
            continue;
        }
        // Every start inside a run finds no more than its first unit does.
        uint32_t u = t + 1;
        while (u < size && u - t < run_hi_ && (mask(text[u]) & 1))
            ++u;
        if (u - t >= run_lo_) {
            best = t;
            best_end = u;
            return true;
        }
        t = u;
    }
    resume = end;
    return false;
}

bool CSequenceMatcher::Find(const char16_t* text, uint32_t size, uint32_t pos, uint32_t from,
                            uint32_t last, bool line, int eflags, bool groups, ExecResult& found,
                            uint32_t& resume) const {
    uint32_t best = none, best_end = 0;
    bool any = false;
    switch (run_lo_ ? 0 : count_) {
    case 0:
        any = run(text, size, from, last, line, best, best_end, resume);
        break;
    case 1:
        any = scan<1>(text, size, pos, from, last, line, eflags, best, best_end, resume);
        break;
    case 2:
        any = scan<2>(text, size, pos, from, last, line, eflags, best, best_end, resume);
        break;
    case 3:
        any = scan<3>(text, size, pos, from, last, line, eflags, best, best_end, resume);
        break;
    case 4:
        any = scan<4>(text, size, pos, from, last, line, eflags, best, best_end, resume);
        break;
    case 5:
        any = scan<5>(text, size, pos, from, last, line, eflags, best, best_end, resume);
        break;
    case 6:
        any = scan<6>(text, size, pos, from, last, line, eflags, best, best_end, resume);
        break;
    default:
        any = scan<0>(text, size, pos, from, last, line, eflags, best, best_end, resume);
        break;
    }
    if (!any)
        return false;
    found.start[0] = int32_t(best - pos);
    found.end[0] = int32_t(best_end - pos);
    if (groups) {
        const uint32_t last = std::min<uint32_t>(uint32_t(groups_.size()), ExecResult::most - 1);
        auto at = [&](const Edge& e) {
            return int32_t((e.from_start ? best + e.offset : best_end - e.offset) - pos);
        };
        for (uint32_t k = 0; k < last; ++k) {
            found.start[k + 1] = at(groups_[k].begin);
            found.end[k + 1] = at(groups_[k].end);
        }
    }
    return true;
}

} // namespace Vell::IMPL
