// The matcher that stands in for the engine on a run followed by a literal it looks ahead at,
// in the advanced dialect: a one-unit atom repeated and a lookahead constraint of plain units,
// for or against them, maybe with a word constraint after it, such as "***:\w+(?=ing)" or
// "***:\w+(?!ing)\y". The engine tries every start and each end; here the run from a start is
// the whole run of the class, so at most one start per run can match and the longest match
// there ends at the run's last place where the constraints hold.
//
// Its promise: for every text and start it finds exactly what the engine finds. Which units
// the atom accepts is asked of the engine itself, compiled with the same flags and options.
// Patterns that ignore case get no matcher.
// Internal to search/: CCompiledPattern::Compile picks it; other folders use regex.h.
#pragma once

#include "search/regex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vell::IMPL {

class CUnitProbes;

class CLookaheadMatcher {
public:
    // The matcher for `n` units compiled with `flags` into `subs` sub-expressions, or null
    // when the pattern is not "***:", optional embedded options of line feeds only, A "+(?="
    // L ")" or A "+(?!" L ")", then nothing, \y, \Y, \m, \M or \b (the backspace unit, which
    // A must not take), with A a one-unit atom and L one to 64 units with no syntax of their
    // own; or when case is ignored or the engine cannot be asked about A. The engine's answers
    // come from (and go to) `probes`.
    static std::unique_ptr<CLookaheadMatcher>
    Analyse(const char16_t* units, uint32_t n, uint32_t flags, uint32_t subs, CUnitProbes& probes);

    // As the engine's search loop of find_regex: the n-th match (from 0) at or after `pos` in
    // `size` units, each later search starting where the previous match ended; `matches`
    // (emptied first) gets the whole match. Matches are never empty and the pattern has no
    // anchors, so line starts and ends play no part.
    bool Search(const char16_t* text, uint32_t size, MatchList& matches, uint32_t n,
                uint32_t pos) const;

private:
    CLookaheadMatcher() = default;
    // The leftmost match at or after `pos`: its start and end.
    bool find(const char16_t* text, uint32_t size, uint32_t pos, uint32_t& begin,
              uint32_t& end) const noexcept;

    // Bits of `kinds_`: the atom accepts the unit / the unit is one of the engine's word units.
    static constexpr uint8_t run_unit = 1, word_unit = 2;
    // What follows the lookahead.
    enum class Edge : uint8_t { none, either, inside, start, end, backspace };

    // The first place at or after `from` where the literal looked ahead at begins, or npos.
    uint32_t next_ahead(const char16_t* text, uint32_t size, uint32_t from) const noexcept;
    // Whether a match may end at e, after a unit of the run.
    bool ends_at(const char16_t* text, uint32_t size, uint32_t e) const noexcept;

    std::vector<uint8_t> kinds_; // by unit value
    std::u16string ahead_;       // the literal looked ahead at
    bool negative_ = false;      // a match must not be followed by it
    Edge edge_ = Edge::none;
};

} // namespace Vell::IMPL
