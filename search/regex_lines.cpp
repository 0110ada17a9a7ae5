// The parse that decides whether a pattern stays inside one line and which literals its
// matches hold, the engine probes behind it, the literal scan and the windowed execution.
#include "search/regex_lines.h"

#include "search/literal_bytes.h"
#include "search/pattern_scan.h"
#include "search/regex_sequence.h"
#include "search/tcl_library.h"
#include "search/unit_probe.h"

#include <tmmintrin.h>

#include <algorithm>
#include <bit>
#include <map>
#include <string>
#include <string_view>

namespace Vell::IMPL {

namespace {

using Unit = CLinePlan::Unit;
using Literal = CLinePlan::Literal;

constexpr uint32_t known_flags = REGEX_EXTENDED | REGEX_NOCASE | REGEX_NEWLINE;
// A match must hold one of at most this many literals, each at most this long; past the
// first count they are scanned for as one set.
constexpr size_t max_needles = 8;
constexpr size_t max_set = 20000;
// Up to this many needles, a scan by nibbles finds the starts to check.
constexpr size_t max_nibble_needles = 16;
constexpr size_t max_literal = 64;
// Asking the engine which units a letter stands for under -ric scans every unit value once;
// a pattern with more distinct letters than this gets no plan rather than a slow compile.
// Letters asked together in one scan cost far less each.
constexpr size_t max_probes = 32;
constexpr size_t max_batched_probes = 1024;

class CTclRef {
public:
    explicit CTclRef(Tcl_Obj* o) : o_(o) { Tcl_IncrRefCount(o_); }
    ~CTclRef() { DecrRefCount(o_); }
    CTclRef(const CTclRef&) = delete;
    CTclRef& operator=(const CTclRef&) = delete;
    Tcl_Obj* get() const noexcept { return o_; }

private:
    Tcl_Obj* o_;
};

Tcl_Obj* unicode_object(const char16_t* s, size_t n) {
    return Tcl().newUnicodeObj(reinterpret_cast<const Tcl_UniChar*>(s), int(n));
}

Tcl_Obj* unicode_object(const std::u16string& s) {
    return unicode_object(s.data(), s.size());
}

bool is_ascii_punct(char16_t u) noexcept {
    return (u >= u'!' && u <= u'/') || (u >= u':' && u <= u'@') || (u >= u'[' && u <= u'`') ||
           (u >= u'{' && u <= u'~');
}

bool is_digit(char16_t u) noexcept {
    return u >= u'0' && u <= u'9';
}

// What the parse knows of one part of the pattern.
struct Node {
    bool lf = false;           // some match of it can hold a line feed
    bool exact = true;         // it always consumes exactly `text`
    bool pure = true;          // and holds nothing but literal units (no anchors or classes)
    bool zero = false;         // a constraint: consumes nothing
    Literal text;              // when exact
    std::vector<Literal> must; // every match holds one of these; empty when nothing is known
};

// How good a choice of needles is for the scan: longer shortest needle first, then fewer.
bool better(const std::vector<Literal>& a, const std::vector<Literal>& b) noexcept {
    if (b.empty())
        return !a.empty();
    if (a.empty())
        return false;
    auto shortest = [](const std::vector<Literal>& v) {
        size_t m = v[0].size();
        for (const Literal& l : v)
            m = std::min(m, l.size());
        return m;
    };
    const size_t sa = shortest(a), sb = shortest(b);
    return sa != sb ? sa > sb : a.size() < b.size();
}

// Recursive descent over the extended or advanced syntax, with the engine asked about every
// atom whose units it decides.
class CParser {
public:
    CParser(const char16_t* u, uint32_t n, uint32_t i, bool advanced, std::u16string prefix,
            uint32_t flags, CUnitProbes& probes)
        : u_(u), n_(n), i_(i), advanced_(advanced), prefix_(std::move(prefix)), flags_(flags),
          probes_(probes) {
        if ((flags_ & REGEX_NOCASE) && prefix_.empty())
            ask_letters();
    }

    bool Parse(Node& out) { return alternation(out) && i_ == n_; }

    // The engine's own answer: ^ matches after a line feed.
    bool AnchorsAtLines() {
        const CTclRef pattern(unicode_object(prefix_ + u"^x"));
        Tcl_RegExp re = Tcl().getRegExpFromObj(nullptr, pattern.get(), int(flags_));
        if (!re)
            return false;
        const CTclRef text(unicode_object(std::u16string(u"a\nx")));
        return Tcl().regExpExecObj(nullptr, re, text.get(), 0, 1, 0) == 1;
    }
    bool failed() const noexcept { return failed_; }
    // Capturing groups seen by the parse.
    uint32_t groups() const noexcept { return opened_; }

private:
    bool alternation(Node& out) {
        std::vector<Node> branches(1);
        if (!branch(branches.back()))
            return false;
        while (i_ < n_ && u_[i_] == u'|') {
            ++i_;
            branches.emplace_back();
            if (!branch(branches.back()))
                return false;
        }
        if (branches.size() == 1) {
            out = std::move(branches[0]);
            return true;
        }
        out = Node();
        out.exact = false;
        size_t needles = 0;
        bool known = true;
        for (const Node& b : branches) {
            out.lf |= b.lf;
            out.pure &= b.pure && b.exact;
            known &= !b.must.empty();
            needles += b.must.size();
        }
        if (known && needles <= max_set)
            for (const Node& b : branches)
                out.must.insert(out.must.end(), b.must.begin(), b.must.end());
        if (out.pure) {
            // Kept for a choice of literals: each branch's text, as the needles.
            out.must.clear();
            for (const Node& b : branches) {
                if (b.text.empty() || branches.size() > max_set) {
                    out.pure = false;
                    break;
                }
                out.must.push_back(b.text);
            }
            if (!out.pure) {
                out.must.clear();
                if (known && needles <= max_set)
                    for (const Node& b : branches)
                        out.must.insert(out.must.end(), b.must.begin(), b.must.end());
            }
        }
        return true;
    }

    bool branch(Node& out) {
        const uint32_t begin = i_, opened = opened_;
        const std::vector<bool> group_lf = group_lf_;
        Node first;
        if (i_ < n_ && u_[i_] != u'|' && u_[i_] != u')') {
            if (!piece(first))
                return false;
            if (i_ >= n_ || u_[i_] == u'|' || u_[i_] == u')') {
                out = std::move(first); // a choice of literals stays one
                return true;
            }
        }
        i_ = begin; // parsed again below, piece by piece
        opened_ = opened;
        group_lf_ = group_lf;
        out = Node();
        Literal run;
        std::vector<Literal> best;
        auto flush = [&] {
            if (!run.empty() && better({run}, best))
                best = {run};
            run.clear();
        };
        while (i_ < n_ && u_[i_] != u'|' && u_[i_] != u')') {
            Node p;
            if (!piece(p))
                return false;
            out.lf |= p.lf;
            out.pure &= p.pure && p.exact;
            if (p.exact) {
                if (run.size() + p.text.size() > max_literal)
                    flush();
                run.insert(run.end(), p.text.begin(), p.text.end());
                if (out.exact)
                    out.text.insert(out.text.end(), p.text.begin(), p.text.end());
            } else {
                out.exact = false;
                flush();
                if (better(p.must, best))
                    best = p.must;
            }
        }
        flush();
        if (out.text.size() > max_literal)
            out.exact = false;
        if (!out.exact)
            out.text.clear();
        out.must = std::move(best);
        return true;
    }

    static bool is_quantifier(char16_t u) noexcept {
        return u == u'*' || u == u'+' || u == u'?' || u == u'{';
    }

    bool number(uint32_t& v) {
        if (i_ >= n_ || !is_digit(u_[i_]))
            return false;
        v = 0;
        while (i_ < n_ && is_digit(u_[i_])) {
            v = v * 10 + uint32_t(u_[i_++] - u'0');
            if (v > 255)
                return false;
        }
        return true;
    }

    bool piece(Node& out) {
        Node a;
        if (!atom(a))
            return false;
        if (i_ >= n_ || !is_quantifier(u_[i_])) {
            out = std::move(a);
            return true;
        }
        if (a.zero)
            return false;
        uint32_t lo = 0, hi = UINT32_MAX;
        const char16_t q = u_[i_++];
        if (q == u'+')
            lo = 1;
        else if (q == u'?')
            hi = 1;
        else if (q == u'{') {
            if (!number(lo))
                return false;
            hi = lo;
            if (i_ < n_ && u_[i_] == u',') {
                ++i_;
                hi = UINT32_MAX;
                if (i_ < n_ && is_digit(u_[i_]) && (!number(hi) || hi < lo))
                    return false;
            }
            if (i_ >= n_ || u_[i_] != u'}')
                return false;
            ++i_;
        }
        if (advanced_ && i_ < n_ && u_[i_] == u'?')
            ++i_; // the non-greedy form: the same units, another preference
        if (i_ < n_ && is_quantifier(u_[i_]))
            return false;
        out = Node();
        out.lf = a.lf && hi > 0;
        if (lo == 0) {
            out.exact = hi == 0;
            out.pure = a.pure && out.exact;
            return true;
        }
        out.must = a.must;
        out.exact = a.exact && lo == hi && a.text.size() * lo <= max_literal;
        out.pure = a.pure && a.exact && out.exact;
        if (out.exact) {
            for (uint32_t k = 0; k < lo; ++k)
                out.text.insert(out.text.end(), a.text.begin(), a.text.end());
            out.must = {out.text};
        }
        return true;
    }

    // An atom that consumes one unit from a set the engine decides.
    bool one_unit(Node& out, uint32_t from) {
        out = Node();
        out.exact = false;
        out.pure = false;
        int lf = accepts_lf(std::u16string(u_ + from, u_ + i_));
        if (lf < 0)
            return false;
        out.lf = lf != 0;
        return true;
    }

    bool zero_width(Node& out) {
        out = Node();
        out.pure = false;
        out.zero = true;
        return true;
    }

    bool literal_unit(Node& out, uint32_t from) {
        const char16_t c = u_[i_ - 1];
        if (c == u'\n')
            return false;
        out = Node();
        if (!(flags_ & REGEX_NOCASE)) {
            out.text = {{c, c}};
        } else {
            Unit unit;
            bool lf = false;
            const int known = case_set(std::u16string(u_ + from, u_ + i_), c, unit, lf);
            if (known < 0)
                return false;
            if (known == 0) {
                out.exact = false;
                out.pure = false;
                out.lf = lf;
                return true;
            }
            out.text = {unit};
        }
        out.must = {out.text};
        return true;
    }

    bool atom(Node& out) {
        const uint32_t from = i_;
        const char16_t c = u_[i_++];
        switch (c) {
        case u'(': {
            bool capture = true;
            if (!open_group(u_, n_, i_, advanced_, capture))
                return false;
            const uint32_t k = capture ? ++opened_ : 0;
            if (!alternation(out) || i_ >= n_ || u_[i_] != u')')
                return false;
            ++i_;
            if (capture) {
                if (group_lf_.size() <= k)
                    group_lf_.resize(k + 1, true);
                group_lf_[k] = out.lf;
            }
            out.zero = false;
            return true;
        }
        case u'^':
        case u'$':
            return zero_width(out);
        case u'.':
            return one_unit(out, from);
        case u'[':
            if (!bracket_end())
                return false;
            return one_unit(out, from);
        case u'\\': {
            if (i_ >= n_)
                return false;
            const char16_t d = u_[i_++];
            if (is_ascii_punct(d))
                return literal_unit(out, from);
            if (!advanced_)
                return false;
            if (d == u'd' || d == u's' || d == u'w' || d == u'D' || d == u'S' || d == u'W')
                return one_unit(out, from);
            if (d == u'm' || d == u'M' || d == u'y' || d == u'Y')
                return zero_width(out);
            if (d >= u'1' && d <= u'9' && !(i_ < n_ && is_digit(u_[i_]))) {
                const uint32_t k = uint32_t(d - u'0');
                if (k >= group_lf_.size() || k > opened_)
                    return false; // a reference to a group not closed yet
                out = Node();
                out.exact = false;
                out.pure = false;
                out.lf = group_lf_[k];
                return true;
            }
            return false;
        }
        case u')':
        case u'|':
        case u'*':
        case u'+':
        case u'?':
        case u'{':
        case u'}':
        case u']':
            return false;
        default:
            return literal_unit(out, from);
        }
    }

    // Moves past a bracket expression whose "[" was just read; false when it does not end.
    bool bracket_end() { return skip_bracket(u_, n_, i_, advanced_, false); }

    // 1 when the atom matches a line feed, 0 when not, -1 when the engine refuses it alone.
    int accepts_lf(const std::u16string& atom) {
        const CTclRef pattern(unicode_object(prefix_ + atom));
        Tcl_RegExp re = Tcl().getRegExpFromObj(nullptr, pattern.get(), int(flags_));
        if (!re) {
            failed_ = true;
            return -1;
        }
        const CTclRef text(unicode_object(std::u16string(u"\n")));
        const int found = Tcl().regExpExecObj(nullptr, re, text.get(), 0, 1, 0);
        if (found < 0) {
            failed_ = true;
            return -1;
        }
        if (found == 0)
            return 0;
        Tcl_RegExpInfo info;
        Tcl().regExpGetInfo(re, &info);
        return info.matches[0].end - info.matches[0].start == 1 ? 1 : 0;
    }

    // The units a literal unit stands for under -ric, asked of the engine: 1 with `unit` when
    // one or two, 0 (with `lf`) when more, -1 when the engine cannot be asked.
    int case_set(const std::u16string& atom, char16_t c, Unit& unit, bool& lf) {
        auto known = sets_.find(c);
        if (known == sets_.end()) {
            if (sets_.size() == probe_limit_)
                return -1;
            std::vector<char16_t> units;
            if (!probe(atom, units))
                return -1;
            known = sets_.emplace(c, std::move(units)).first;
        }
        const std::vector<char16_t>& units = known->second;
        lf = std::find(units.begin(), units.end(), u'\n') != units.end();
        if (units.empty() || units.size() > 2)
            return 0;
        unit = {units[0], units.back()};
        return 1;
    }

    // The literal units of the pattern (and a few that are not: members of brackets, letters
    // of escapes) asked of the engine in one scan, so that a choice of many words can have
    // every letter probed. The batch asks without a prefix: only for the extended syntax.
    void ask_letters() {
        // By unit value: 1 seen alone, 2 seen escaped.
        std::vector<uint8_t> seen(0x10000, 0);
        for (uint32_t k = i_; k < n_; ++k) {
            const char16_t c = u_[k];
            if (c == u'\\' && k + 1 < n_) {
                if (is_ascii_punct(u_[++k]))
                    seen[u_[k]] |= 2;
            } else if (c != u'\n' &&
                       std::u16string_view(u"^$.[]()|*+?{}").find(c) == std::u16string_view::npos) {
                seen[c] |= 1;
            }
        }
        std::vector<std::u16string> atoms;
        for (uint32_t v = 0; v < seen.size() && atoms.size() <= max_batched_probes; ++v) {
            if (seen[v] & 1)
                atoms.push_back({char16_t(v)});
            if (seen[v] & 2)
                atoms.push_back({u'\\', char16_t(v)});
        }
        if (atoms.size() <= max_batched_probes && probes_.AskAtoms(atoms, flags_) <= max_probes)
            probe_limit_ = max_batched_probes;
    }

    // Every unit value that (atom)+ matches, in the text of all unit values, up to the first
    // run that makes them more than a literal can stand for.
    bool probe(const std::u16string& atom, std::vector<char16_t>& units) {
        const UnitProbe& answer = probes_.Ask(prefix_ + u"(" + atom + u")+", flags_);
        for (uint32_t w = 0; w < answer.bits.size(); ++w)
            for (uint64_t b = answer.bits[w]; b; b &= b - 1) {
                const uint32_t v = w * 64 + uint32_t(std::countr_zero(b));
                const bool continues = v > 0 && ((answer.bits[(v - 1) >> 6] >> ((v - 1) & 63)) & 1);
                if (units.size() > 2 && !continues)
                    return true; // no need to go on
                units.push_back(char16_t(v));
            }
        return answer.ok || units.size() > 2;
    }

    const char16_t* u_;
    uint32_t n_;
    uint32_t i_;
    bool advanced_;
    std::u16string prefix_; // what the probes put before an atom: the dialect and its options
    uint32_t flags_;
    uint32_t opened_ = 0;        // capturing groups opened so far
    std::vector<bool> group_lf_; // by group: it can hold a line feed (true until closed)
    std::map<char16_t, std::vector<char16_t>> sets_;
    size_t probe_limit_ = max_probes;
    CUnitProbes& probes_;
    bool failed_ = false;
};

// The needles' bits of `low` and `high` for the sixteen units from `at`, narrowed to bytes.
__attribute__((target("ssse3"))) inline __m128i nibble_bits(const char16_t* at, __m128i low,
                                                            __m128i high) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i* v = reinterpret_cast<const __m128i*>(at);
    const __m128i x = _mm_packus_epi16(_mm_loadu_si128(v), _mm_loadu_si128(v + 1));
    return _mm_and_si128(_mm_shuffle_epi8(low, _mm_and_si128(x, nibble)),
                         _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(x, 4), nibble)));
}

// Sixteen starts at a time: the units at each start, after it and at start + m - 1, narrowed
// to bytes (larger units become 0 or 0xFF, which no needle has there), looked up by nibble in
// `table`; a start where some needle may sit at all three places goes to `check`. Returns the
// first start `check` accepts, or npos with `p` at the first start not scanned.
template <class Check>
__attribute__((target("ssse3"))) uint32_t nibble_scan(const char16_t* text, uint32_t& p,
                                                      uint32_t last, uint32_t m,
                                                      const uint8_t (*table)[16], Check check) {
    __m128i low[3], high[3];
    for (int e = 0; e < 3; ++e) {
        low[e] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table[2 * e]));
        high[e] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table[2 * e + 1]));
    }
    for (; last - p >= 16 && p <= last; p += 16) {
        const __m128i all = _mm_and_si128(_mm_and_si128(nibble_bits(text + p, low[0], high[0]),
                                                        nibble_bits(text + p + 1, low[1], high[1])),
                                          nibble_bits(text + p + m - 1, low[2], high[2]));
        const __m128i none = _mm_cmpeq_epi8(all, _mm_setzero_si128());
        for (uint32_t mask = ~uint32_t(_mm_movemask_epi8(none)) & 0xFFFF; mask; mask &= mask - 1) {
            const uint32_t k = uint32_t(std::countr_zero(mask));
            if (check(p + k))
                return p + k;
        }
    }
    return npos;
}

} // namespace

bool has_ssse3() noexcept {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

std::unique_ptr<CLinePlan> CLinePlan::Analyse(const char16_t* units, uint32_t n, uint32_t flags,
                                              uint32_t subs, CUnitProbes& probes) {
    if (n == 0 || (flags & ~known_flags) || !(flags & REGEX_EXTENDED))
        return nullptr;
    uint32_t i = 0;
    bool advanced = false;
    if (!skip_lead(units, n, i, advanced))
        return nullptr;
    const std::u16string prefix(units, units + i);
    CParser parser(units, n, i, advanced, prefix, flags, probes);
    Node top;
    if (!parser.Parse(top) || parser.failed() || top.must.empty())
        return nullptr;
    std::unique_ptr<CLinePlan> plan(new CLinePlan());
    plan->needles_ = std::move(top.must);
    plan->shortest_ = uint32_t(plan->needles_[0].size());
    for (const Literal& l : plan->needles_)
        plan->shortest_ = std::min(plan->shortest_, uint32_t(l.size()));
    if (plan->needles_.size() > max_needles) {
        plan->set_ = CNeedleSet::Shared(plan->needles_);
        if (!plan->set_)
            return nullptr;
    }
    if (plan->needles_.size() > 1 && plan->needles_.size() <= max_nibble_needles) {
        // Past eight needles, each bit of the tables stands for a few of them.
        // The second unit only where every needle has one before the last checked place.
        plan->nibbles_ = true;
        const bool second = plan->shortest_ >= 3;
        if (!second)
            std::fill(&plan->nibble_table_[2][0], &plan->nibble_table_[4][0], uint8_t(0xFF));
        for (uint32_t k = 0; k < plan->needles_.size(); ++k) {
            const Literal& l = plan->needles_[k];
            const Unit places[3] = {l[0], l[second ? 1 : 0], l[plan->shortest_ - 1]};
            for (int e = 0; e < 3; ++e)
                for (char16_t v : {places[e].a, places[e].b}) {
                    if (v == 0 || v >= 0xFF)
                        plan->nibbles_ = false;
                    plan->nibble_table_[2 * e][v & 15] |= uint8_t(1u << (k % 8));
                    plan->nibble_table_[2 * e + 1][(v >> 4) & 15] |= uint8_t(1u << (k % 8));
                }
        }
    }
    plan->windows_ = !top.lf;
    plan->choice_ = top.pure && subs == 0 && parser.groups() == 0 && plan->windows_;
    plan->anchors_at_lines_ = parser.AnchorsAtLines();
    return plan;
}

bool CLinePlan::StaysInLines(const char16_t* units, uint32_t n, uint32_t flags,
                             CUnitProbes& probes) {
    uint32_t i = 0;
    bool advanced = false;
    if (n == 0 || (flags & ~known_flags) || !(flags & REGEX_EXTENDED) ||
        !skip_lead(units, n, i, advanced))
        return false;
    CParser parser(units, n, i, advanced, std::u16string(units, units + i), flags, probes);
    Node top;
    return parser.Parse(top) && !parser.failed() && !top.lf;
}

bool CLinePlan::starts_at(const Literal& l, const char16_t* text, uint32_t p) const noexcept {
    for (uint32_t k = 0; k < l.size(); ++k)
        if (!l[k].has(text[p + k]))
            return false;
    return true;
}

uint32_t CLinePlan::FindLiteral(const char16_t* text, uint32_t size, uint32_t from) const noexcept {
    const uint32_t m = shortest_;
    if (size < m || from > size - m)
        return npos;
    const uint32_t last = size - m; // last start where the shortest needle fits
    if (set_) {
        uint32_t length = 0;
        return find_in_set(text, size, from, length);
    }
    auto any_at = [&](uint32_t p) {
        for (const Literal& l : needles_)
            if (l.size() <= size - p && starts_at(l, text, p))
                return true;
        return false;
    };
    uint32_t p = from;
    if (needles_.size() == 1) {
        // The first and the last unit of the needle checked eight starts at a time.
        const Literal& l = needles_[0];
        const __m128i f0 = _mm_set1_epi16(short(l[0].a)), f1 = _mm_set1_epi16(short(l[0].b));
        const __m128i l0 = _mm_set1_epi16(short(l[m - 1].a));
        const __m128i l1 = _mm_set1_epi16(short(l[m - 1].b));
        for (; last - p >= 8 && p <= last; p += 8) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p + m - 1));
            const __m128i hit =
                _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi16(x, f0), _mm_cmpeq_epi16(x, f1)),
                              _mm_or_si128(_mm_cmpeq_epi16(y, l0), _mm_cmpeq_epi16(y, l1)));
            for (uint32_t mask = uint32_t(_mm_movemask_epi8(hit)); mask; mask &= mask - 1) {
                const uint32_t k = uint32_t(std::countr_zero(mask)) / 2;
                mask &= ~(1u << (2 * k));
                if (starts_at(l, text, p + k))
                    return p + k;
            }
        }
    } else {
        if (nibbles_ && has_ssse3()) {
            const uint32_t found = nibble_scan(text, p, last, m, nibble_table_, any_at);
            if (found != npos)
                return found;
        }
        // The needles' first units and their units at the shortest needle's last position,
        // each kind once, eight starts at a time; each hit is checked in full.
        __m128i firsts[2 * max_needles], lasts[2 * max_needles];
        uint32_t nf = 0, nl = 0;
        auto add = [](__m128i* set, uint32_t& n, char16_t* seen, char16_t u) {
            if (std::find(seen, seen + n, u) != seen + n)
                return;
            seen[n] = u;
            set[n++] = _mm_set1_epi16(short(u));
        };
        char16_t seen_first[2 * max_needles], seen_last[2 * max_needles];
        for (const Literal& l : needles_) {
            add(firsts, nf, seen_first, l[0].a);
            add(firsts, nf, seen_first, l[0].b);
            add(lasts, nl, seen_last, l[m - 1].a);
            add(lasts, nl, seen_last, l[m - 1].b);
        }
        for (; last - p >= 8 && p <= last; p += 8) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p + m - 1));
            __m128i first = _mm_cmpeq_epi16(x, firsts[0]), second = _mm_cmpeq_epi16(y, lasts[0]);
            for (uint32_t k = 1; k < nf; ++k)
                first = _mm_or_si128(first, _mm_cmpeq_epi16(x, firsts[k]));
            for (uint32_t k = 1; k < nl; ++k)
                second = _mm_or_si128(second, _mm_cmpeq_epi16(y, lasts[k]));
            const __m128i hit = _mm_and_si128(first, second);
            for (uint32_t mask = uint32_t(_mm_movemask_epi8(hit)); mask; mask &= mask - 1) {
                const uint32_t k = uint32_t(std::countr_zero(mask)) / 2;
                mask &= ~(1u << (2 * k));
                if (any_at(p + k))
                    return p + k;
            }
        }
    }
    for (; p <= last; ++p)
        if (any_at(p))
            return p;
    return npos;
}

uint32_t CLinePlan::find_in_set(const char16_t* text, uint32_t size, uint32_t from,
                                uint32_t& length) const noexcept {
    const uint32_t m = shortest_;
    if (size < m || from > size - m)
        return npos;
    uint32_t p = from;
    if (nibbles_ && has_ssse3()) {
        const uint32_t found = nibble_scan(text, p, size - m, m, nibble_table_, [&](uint32_t q) {
            return (length = set_->LongestAt(text, size, q)) != 0;
        });
        if (found != npos)
            return found;
    }
    return set_->Leftmost(text, size, p, length);
}

bool CLinePlan::Utf8Needles(std::vector<ByteNeedle>& out) const {
    // A set is searched for faster in the decoded text than needle by needle in the bytes.
    if (set_)
        return false;
    std::vector<ByteNeedle> found;
    for (const Literal& l : needles_) {
        ByteNeedle needle;
        for (const Unit& u : l) {
            if (u.a >= 0x80 || u.b >= 0x80)
                return false;
            if (u.a != u.b) {
                if ((u.a | 0x20) != (u.b | 0x20) || (u.a | 0x20) < u'a' || (u.a | 0x20) > u'z')
                    return false;
                needle.fold = true;
            }
            needle.bytes.push_back(uint8_t(u.a));
        }
        // A needle of ASCII units is the same bytes in UTF-8, and ASCII bytes stand for
        // nothing else there; the folded search finds a superset.
        found.push_back(std::move(needle));
    }
    out.insert(out.end(), found.begin(), found.end());
    return !found.empty();
}

bool CLinePlan::AbsentFromUtf8(const bbuffer& bytes) const {
    std::vector<ByteNeedle> needles;
    if (!Utf8Needles(needles))
        return false;
    for (const ByteNeedle& n : needles)
        if ((n.fold ? find_bytes_nocase(bytes, n.bytes, 0) : find_bytes(bytes, n.bytes, 0)) != npos)
            return false;
    return true;
}

bool CLinePlan::Exec(const CRegexText& text, Tcl_RegExp re, const CSequenceMatcher* own,
                     uint32_t pos, int eflags, int wanted, ExecResult& found) const {
    const char16_t* t = text.units();
    const uint32_t size = text.size();
    for (uint32_t p = pos;;) {
        if (choice_ && set_) {
            uint32_t length = 0;
            const uint32_t c = find_in_set(t, size, p, length);
            if (c == npos)
                return false;
            found.start[0] = int32_t(c - pos);
            found.end[0] = int32_t(c - pos + length);
            return true;
        }
        const uint32_t c = FindLiteral(t, size, p);
        if (c == npos)
            return false;
        if (choice_) {
            // The leftmost match is at c; the engine takes the longest choice there.
            uint32_t longest = 0;
            for (const Literal& l : needles_)
                if (l.size() > longest && l.size() <= size - c && starts_at(l, t, c))
                    longest = uint32_t(l.size());
            found.start[0] = int32_t(c - pos);
            found.end[0] = int32_t(c - pos + longest);
            return true;
        }
        uint32_t from = c;
        if (own) {
            // No match starts further back than the matcher's lead before the literal, nor
            // before a unit that cannot stand there.
            const uint32_t lead = own->lead();
            const uint32_t limit = lead < c - p ? c - lead : p;
            while (from > limit && t[from - 1] != u'\n' && own->may_lead(t[from - 1]))
                --from;
            // With a bounded lead, a match that starts after c holds a later literal.
            const uint32_t last = lead == UINT32_MAX ? size : c;
            uint32_t resume = size;
            if (own->Find(t, size, pos, from, last, true, eflags, wanted > 1, found, resume))
                return true;
            if (resume >= size)
                return false;
            p = resume;
            continue;
        }
        while (from > p && t[from - 1] != u'\n')
            --from;
        uint32_t offset = 0, to = 0;
        Tcl_Obj* window = text.line_window(from, c, offset, to);
        // The window's ends stand for what surrounds them in the text: the caller's wishes at
        // the search start and the text end, line feeds elsewhere.
        int flags = 0;
        if (from == pos)
            flags |= eflags & TCL_REG_NOTBOL;
        else if (!anchors_at_lines_)
            flags |= TCL_REG_NOTBOL;
        if (to == size)
            flags |= eflags & TCL_REG_NOTEOL;
        else if (!anchors_at_lines_)
            flags |= TCL_REG_NOTEOL;
        const int r =
            engine_result(Tcl().regExpExecObj(nullptr, re, window, int(offset), wanted, flags));
        if (r == 1) {
            Tcl_RegExpInfo info;
            Tcl().regExpGetInfo(re, &info);
            const uint32_t last =
                std::min<uint32_t>(std::min<uint32_t>(uint32_t(info.nsubs), ExecResult::most - 1),
                                   uint32_t(wanted - 1));
            const int32_t shift = int32_t(from - pos);
            for (uint32_t k = 0; k <= last; ++k) {
                const Tcl_RegExpIndices& m = info.matches[k];
                found.start[k] = m.start < 0 ? -1 : int32_t(m.start) + shift;
                found.end[k] = m.start < 0 ? -1 : int32_t(m.end) + shift;
            }
            return true;
        }
        if (r != 0 || to >= size)
            return false;
        p = to + 1;
    }
}

} // namespace Vell::IMPL
