// The matcher that stands in for the engine on the doubled-run patterns of the advanced
// dialect: a group holding a run of one class, a separator of runs of other classes, and a
// back-reference to the group, such as "***:(?n)(\w+)\s+\1" or "***:(\w+)\s+\w+\s+\1",
// maybe with word constraints
// before the group, after it and after the copy ("***:\m(\w+)\s+\1\M"); or a group of one
// unit of a class and its copy at once, "***:(\w)\1". The engine tries every
// start and backtracks at each; here the classes are disjoint, so at each start at most one match
// fits, and the leftmost one follows from one scan of the text and a comparison per separator.
//
// Its promise: for every text and start it finds exactly what the engine finds. Which units a
// class accepts is asked of the engine itself, compiled with the same flags and options; the
// copy compares as the engine's back-reference does (unit for unit, or by the lower case of
// each unit when case is ignored). Any other pattern gets no matcher.
// Internal to search/: CCompiledPattern::Compile picks it; other folders use regex.h.
#pragma once

#include "search/regex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vell::IMPL {

class CUnitProbes;

class CBackrefMatcher {
public:
    // The matcher for `n` units compiled with `flags` into `subs` sub-expressions, or null
    // when the pattern is not "***:", optional embedded options of case and line feeds only,
    // [\m or \y] "(" A ")\1" [\M or \y], or
    // [\m or \y] "(" A "+)" [\M or \y] B [quantifier] ... "\1" [\M or \y] with A and one to
    // five B one-unit atoms (a class escape, a bracket expression or a plain unit), each B
    // sharing no unit with the atom before it and the last none with A, each quantifier +,
    // {m}, {m,} or {m,n} with m >= 1 (such as "***:(\w+)\s+\w+\s+\1"); or when the engine
    // cannot be asked about an atom. The engine's answers come from (and go to) `probes`.
    static std::unique_ptr<CBackrefMatcher>
    Analyse(const char16_t* units, uint32_t n, uint32_t flags, uint32_t subs, CUnitProbes& probes);

    // As the engine's search loop of find_regex: the n-th match (from 0) at or after `pos` in
    // `size` units, each later search starting where the previous match ended; `matches`
    // (emptied first) gets the whole match and, with `groups`, the group. Matches are never
    // empty and the pattern has no anchors, so line starts and ends play no part; a word
    // constraint sees the start and the end of the searched units as non-word neighbours, as
    // the engine does.
    bool Search(const char16_t* text, uint32_t size, MatchList& matches, uint32_t n, uint32_t pos,
                bool groups) const;

private:
    CBackrefMatcher() = default;

    // Bits of `kinds_`: the unit belongs to the group's class / the engine's word units / the
    // class of the separator's first atom, and the next bits those of its later atoms.
    static constexpr uint8_t run_unit = 1, word_unit = 2, first_gap_unit = 4;
    // One atom of the separator: its bit of `kinds_` and how many units it takes.
    struct Gap {
        uint8_t bit = 0;
        uint32_t lo = 1, hi = 1;
    };
    // The word constraints the shape may have.
    enum class Edge : uint8_t { none, start, end, either };

    uint8_t kind(char16_t u) const noexcept { return kinds_[u]; }
    // The leftmost match at or after `pos`: its start, the group's end and the match's end.
    bool find(const char16_t* text, uint32_t size, uint32_t pos, uint32_t& begin, uint32_t& mid,
              uint32_t& end) const noexcept;
    // The longest length L <= len whose last L units of `a` equal the first L of `b` as the
    // back-reference compares them and that `fits` accepts; 0 when none.
    template <class Fits>
    uint32_t overlap(const char16_t* a, const char16_t* b, uint32_t len, Fits fits) const;
    // Whether the word constraint `edge` holds between units i - 1 and i of the searched
    // units [pos, size).
    bool holds(Edge edge, const char16_t* text, uint32_t pos, uint32_t size,
               uint32_t i) const noexcept;
    bool same(char16_t x, char16_t y) const noexcept;
    // Completes the analysis of the one-unit shape, whose copy follows the group at once and
    // `after` the copy; false when it is not that shape.
    bool single(std::u16string_view after, const std::u16string& prefix, const std::u16string& run,
                uint32_t flags, bool fold, CUnitProbes& probes);

    std::vector<uint8_t> kinds_; // by unit value
    std::vector<Gap> gaps_;
    bool fold_ = false;   // the back-reference ignores case
    bool single_ = false; // the group is one unit, "(A)\1": no separator
    Edge before_ = Edge::none, middle_ = Edge::none, after_ = Edge::none;
};

} // namespace Vell::IMPL
