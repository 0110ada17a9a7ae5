// The recursive descent over the pattern's text that gives a sequence shape.
#include "search/sequence_shape.h"

#include "search/pattern_scan.h"

#include <string_view>

namespace Vell::IMPL {

namespace {

// Reads the pattern once from left to right and gives up at the first piece that does not fit.
// parse_sequence lets skip_lead pass the lead, then CSequenceParser walks the rest: sequence loops
// over item, item hands each piece to atom or constraint, and a group calls sequence again. They
// share the cursor i_ and the shape being filled, and a false from one of them ends the whole
// parse. Throughout, `constraints` is one entry longer than `atoms`: its last entry is the slot
// before the next atom.
constexpr uint32_t unbounded = UINT32_MAX;
// The engine refuses larger bounds.
constexpr uint32_t max_bound = 255;

bool is_ascii_punct(char16_t u) noexcept {
    return (u >= u'!' && u <= u'/') || (u >= u':' && u <= u'@') || (u >= u'[' && u <= u'`') ||
           (u >= u'{' && u <= u'~');
}

bool is_digit(char16_t u) noexcept {
    return u >= u'0' && u <= u'9';
}

bool is_quantifier(char16_t u) noexcept {
    return u == u'*' || u == u'+' || u == u'?' || u == u'{';
}

class CSequenceParser {
public:
    CSequenceParser(const char16_t* u, uint32_t n, uint32_t i, bool advanced, SequenceShape& s)
        : u_(u), n_(n), i_(i), advanced_(advanced), s_(s) {}

    bool Parse() {
        // The first slot must exist before any item is read, because constraint writes to the last
        // one. "^a$" ends with one atom and two slots, BOL before it and EOL after it.
        s_.constraints.assign(1, 0);
        // sequence also returns true at a ")", so the test of i_ refuses "a)". A pattern of
        // constraints alone, such as "^$", fails for want of an atom.
        return sequence() && i_ == n_ && !s_.atoms.empty();
    }

private:
    bool sequence() {
        while (i_ < n_ && u_[i_] != u')')
            if (!item())
                return false;
        return true;
    }

    bool item() {
        const uint32_t from = i_;
        const char16_t c = u_[i_++];
        switch (c) {
        case u'(': {
            bool capture = true;
            if (!open_group(u_, n_, i_, advanced_, capture))
                return false;
            // The entry is made before the inner groups are read, which keeps `groups` in order of
            // opening parentheses: "(a(b)c)" gives {0, 3} and then {1, 2}. It is kept as an index
            // because inner groups may move the vector's storage.
            const uint32_t k = uint32_t(s_.groups.size());
            if (capture)
                s_.groups.push_back({uint32_t(s_.atoms.size()), 0});
            const uint32_t first = uint32_t(s_.atoms.size());
            // sequence leaves the ")" unread, so reaching the end of the units here means the
            // group was never closed.
            if (!sequence() || i_ >= n_)
                return false;
            ++i_; // the closing parenthesis
            // A repeated group, or one without an atom, is left to the engine.
            if (s_.atoms.size() == first || (i_ < n_ && is_quantifier(u_[i_])))
                return false;
            if (capture)
                s_.groups[k].end = uint32_t(s_.atoms.size());
            return true;
        }
        case u'^':
            return constraint(CONSTRAINT_BOL);
        case u'$':
            return constraint(CONSTRAINT_EOL);
        case u'.':
            return atom(from);
        case u'[':
            return bracket() && atom(from);
        case u'\\': {
            if (i_ >= n_)
                return false;
            const char16_t d = u_[i_++];
            // The atom's text runs from `from`, so it keeps the backslash: "\." is stored as two
            // units.
            if (is_ascii_punct(d))
                return atom(from);
            if (!advanced_)
                return false;
            if (std::u16string_view(u"dswDSW").find(d) != std::u16string_view::npos)
                return atom(from);
            switch (d) {
            case u'y':
                return constraint(CONSTRAINT_BOUNDARY);
            case u'Y':
                return constraint(CONSTRAINT_INSIDE);
            case u'm':
                return constraint(CONSTRAINT_WORD_START);
            case u'M':
                return constraint(CONSTRAINT_WORD_END);
            default:
                return false;
            }
        }
        case u'|':
        case u'*':
        case u'+':
        case u'?':
        case u'{':
        case u'}':
        case u']':
            return false;
        default:
            return atom(from);
        }
    }

    bool constraint(uint8_t bit) {
        // A constraint has no repetition count in the shape, so "^*" is refused instead of losing
        // its star.
        if (i_ < n_ && is_quantifier(u_[i_]))
            return false;
        s_.constraints.back() |= bit;
        return true;
    }

    bool number(uint32_t& v) {
        if (i_ >= n_ || !is_digit(u_[i_]))
            return false;
        v = 0;
        while (i_ < n_ && is_digit(u_[i_])) {
            v = v * 10 + uint32_t(u_[i_++] - u'0');
            // Tested after each digit, so v never passes 2559 and cannot overflow however many
            // digits follow.
            if (v > max_bound)
                return false;
        }
        return true;
    }

    // The atom whose text began at `from`, with the repetition that follows it.
    bool atom(uint32_t from) {
        SequenceShape::Atom a;
        a.text.assign(u_ + from, u_ + i_);
        if (i_ < n_ && is_quantifier(u_[i_])) {
            const char16_t q = u_[i_++];
            if (q == u'*')
                a = {a.text, 0, unbounded};
            else if (q == u'+')
                a = {a.text, 1, unbounded};
            else if (q == u'?')
                a = {a.text, 0, 1};
            else {
                if (!number(a.lo))
                    return false;
                // "{2}" gives 2 to 2, "{2,}" 2 to unbounded and "{2,5}" 2 to 5; "{5,2}" and "{,3}"
                // are refused.
                a.hi = a.lo;
                if (i_ < n_ && u_[i_] == u',') {
                    ++i_;
                    a.hi = unbounded;
                    if (i_ < n_ && is_digit(u_[i_]) && (!number(a.hi) || a.hi < a.lo))
                        return false;
                }
                if (i_ >= n_ || u_[i_] != u'}')
                    return false;
                ++i_;
            }
            // A second repetition, or the non-greedy form, is the engine's.
            if (a.hi == 0 || (i_ < n_ && is_quantifier(u_[i_])))
                return false;
        }
        s_.atoms.push_back(std::move(a));
        // Opens the slot for constraints that follow this atom.
        s_.constraints.push_back(0);
        return true;
    }

    // Moves past a bracket expression whose "[" was just read; false when it does not end or
    // holds a backslash the extended syntax would read otherwise than the advanced one.
    bool bracket() { return skip_bracket(u_, n_, i_, advanced_, true); }

    const char16_t* u_;
    uint32_t n_;
    uint32_t i_;
    bool advanced_;
    SequenceShape& s_;
};

} // namespace

bool parse_sequence(const char16_t* units, uint32_t n, SequenceShape& shape) {
    // Clears what an earlier parse left. After a false the shape may be partly filled, so it has
    // meaning only after a true.
    shape = SequenceShape();
    uint32_t i = 0;
    bool advanced = false;
    if (!skip_lead(units, n, i, advanced))
        return false;
    shape.prefix.assign(units, units + i);
    CSequenceParser parser(units, n, i, advanced, shape);
    return parser.Parse();
}

} // namespace Vell::IMPL
