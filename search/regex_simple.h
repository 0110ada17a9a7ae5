// The matcher that stands in for the engine on the simplest extended patterns: a fixed run of
// one-unit atoms (literal units, bracket expressions, dots) in plain groups, the last atom
// optionally repeated with +. Such a pattern has exactly one match at each start that fits, so
// the leftmost match, its length and every group follow from a scan of the text.
//
// Its promise: for every text and start it finds exactly what the engine finds. Which units an
// atom accepts is never guessed: every atom other than a printable ASCII unit matched exactly
// is asked of the engine itself, compiled with the same flags. Any other pattern gets no
// matcher and is searched by the engine.
// Internal to search/: CCompiledPattern::Compile picks it; other folders use regex.h.
#pragma once

#include "search/regex.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vell::IMPL {

class CUnitProbes;

class CSimpleMatcher {
public:
    // The matcher for `n` units compiled with `flags` into `subs` sub-expressions, or null when
    // the pattern is outside the subset (anchors, alternation, other repetitions, "***"
    // prefixes, escapes other than a backslash before ASCII punctuation, ...) or the engine
    // cannot be asked about one of its atoms. The engine's answers about atoms come from (and
    // go to) `probes`.
    static std::unique_ptr<CSimpleMatcher>
    Analyse(const char16_t* units, uint32_t n, uint32_t flags, uint32_t subs, CUnitProbes& probes);

    // As the engine's search loop of find_regex: the n-th match (from 0) at or after `pos` in
    // `size` units, each later search starting where the previous match ended; `matches`
    // (emptied first) gets the whole match and, with `groups`, the first nine sub-expressions.
    // Matches are never empty, so line starts and ends play no part.
    bool Search(const char16_t* text, uint32_t size, MatchList& matches, uint32_t n, uint32_t pos,
                bool groups) const;
    // Whether a match can hold a line feed: some atom accepts one.
    bool MayHoldLineFeed() const noexcept;

private:
    struct Atom {
        std::vector<uint64_t> bits; // one bit per unit value it accepts
        bool has(char16_t u) const noexcept { return (bits[u >> 6] >> (u & 63)) & 1; }
    };
    // Up to five unit ranges, each as its first unit and its extent less one, for the vector
    // scans: a cover holds every unit of an atom (and maybe others) in ascending ranges, a core
    // only units of it.
    struct Ranges {
        static constexpr uint32_t most = 5;
        uint32_t count = 0;
        uint32_t low = 0; // of a cover, in order: those that start in ASCII
        char16_t first[most] = {};
        char16_t span[most] = {};
    };
    struct Group {
        uint32_t first;  // first fixed atom inside it
        uint32_t length; // fixed atoms inside it
        bool run;        // it also holds the repeated last atom
    };

    CSimpleMatcher() = default;
    // First start p >= pos where the fixed atoms and one unit of the repeated atom fit.
    uint32_t find_start(const char16_t* text, uint32_t size, uint32_t pos) const noexcept;
    bool fits(const char16_t* text, uint32_t p) const noexcept;
    // The end of the run of the repeated atom that goes on at `p`: the first unit at or after
    // `p` it does not accept, or `size`.
    uint32_t run_end(const char16_t* text, uint32_t size, uint32_t p) const noexcept;

    std::vector<Atom> fixed_; // the atoms matched once, in order
    bool repeated_ = false;   // the last atom has + and is run_
    Atom run_;
    std::vector<Group> groups_; // by opening parenthesis
    // Units the first two fixed atoms accept when each accepts at most two (0 or 1 set), for
    // the vector scan; small_ says how many of them are small.
    char16_t lead_[2][2] = {};
    uint32_t small_ = 0;
    // Otherwise the ranges that cover the first atom (the repeated one when no atom is fixed),
    // whose units are the candidates of the vector scan each checked in full.
    Ranges cover_;
    // Ranges of units the repeated atom surely accepts, which its run skips eight at a time.
    Ranges core_;
};

} // namespace Vell::IMPL
