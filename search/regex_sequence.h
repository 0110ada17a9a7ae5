// The matcher that stands in for the engine on patterns of one sequence: one-unit atoms
// (literal units, bracket expressions, class escapes, dots), each with an optional greedy
// repetition, zero-width constraints between them, and plain groups whose ends sit at a fixed
// distance from the start or the end of every match. It finds the leftmost match and the
// longest one there, as the engine does for such patterns, in one pass over the text: every
// position of the pattern keeps the earliest start that reaches it, so a long line with many
// matches costs one scan, not one per start.
//
// Its promise: every search gives exactly the engine's result on the whole text. What each
// atom accepts, which units count as word units for the constraints and whether ^ and $ see
// line feeds are asked of the engine itself, compiled with the same flags; any pattern outside
// the shape gets no matcher.
// Internal to search/: CCompiledPattern::Compile makes it; other folders use regex.h.
#pragma once

#include "search/regex_lines.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vell::IMPL {

class CUnitProbes;

class CSequenceMatcher {
public:
    // The matcher for `n` units compiled with `flags` into `subs` sub-expressions, or null
    // when the pattern is outside the shape or the engine cannot be asked about one of its
    // atoms. The engine's answers come from (and go to) `probes`.
    // With `plan`, the line windows of the same pattern, it also learns where that plan's
    // literal lies in a match.
    static std::unique_ptr<CSequenceMatcher> Analyse(const char16_t* units, uint32_t n,
                                                     uint32_t flags, uint32_t subs,
                                                     CUnitProbes& probes, const CLinePlan* plan);

    // The engine's execution on the `size` units of `text` from `pos` with the engine flags
    // `eflags`, for the matches that start in from..last, where the caller knows that none
    // starts between pos and from (pos <= from <= size): true and `found` filled, relative to
    // pos, with the whole match and, with `groups`, every sub-expression. False when there is
    // none, and `resume` is where the next one may start: size, one past `last`, or with
    // `line` (no match can hold a line feed) where the line after `from`'s ends.
    bool Find(const char16_t* text, uint32_t size, uint32_t pos, uint32_t from, uint32_t last,
              bool line, int eflags, bool groups, ExecResult& found, uint32_t& resume) const;

    // At most this many units of a match lie before the first unit of the literal that the
    // plan of its line windows scans for, or UINT32_MAX when that is not bounded or known.
    uint32_t lead() const noexcept { return lead_; }
    // Whether unit `u` may stand in a match before that literal (true when not known).
    bool may_lead(char16_t u) const noexcept { return mask(u) & leading_; }

    // Whether a match may be empty, or may hold a line feed: either keeps a text from being
    // cut into pieces at line feeds.
    bool may_be_empty() const noexcept { return empty_; }
    bool MayHoldLineFeed() const noexcept { return mask(u'\n') & ((uint64_t(1) << count_) - 1); }

    // Internal, for tests: positions of the pattern once its repetitions are spelled out.
    uint32_t positions() const noexcept { return count_; }

private:
    // Positions; the two bits above them in masks_ mark word units and the line feed.
    static constexpr uint32_t most = 62;
    static constexpr uint64_t word_bit = uint64_t(1) << most;
    static constexpr uint64_t lf_bit = uint64_t(1) << (most + 1);

    // Where a group's end lies in a match: `offset` units from its start or before its end.
    struct Edge {
        bool from_start;
        uint32_t offset;
    };
    struct Group {
        Edge begin, end;
    };

    CSequenceMatcher() = default;
    uint64_t mask(char16_t u) const noexcept { return masks_[colors_[u]]; }
    // The constraints that hold at `t` of a search from `pos`, as CONSTRAINT_ bits.
    uint8_t context(const char16_t* text, uint32_t size, uint32_t pos, uint32_t t,
                    int eflags) const noexcept;
    // Find's scan for a pattern of N positions (0: any number): the earliest start of a match
    // and its latest end.
    template <uint32_t N>
    bool scan(const char16_t* text, uint32_t size, uint32_t pos, uint32_t from, uint32_t last,
              bool line, int eflags, uint32_t& best, uint32_t& best_end,
              uint32_t& resume) const noexcept;

    // Find for a pattern that is one atom repeated lo..hi times (lo > 0) and nothing else:
    // the leftmost match starts a run of at least lo units it accepts and takes up to hi.
    bool run(const char16_t* text, uint32_t size, uint32_t from, uint32_t last, bool line,
             uint32_t& best, uint32_t& best_end, uint32_t& resume) const noexcept;
    // For run, while 64 units remain from `p` (below `end`): the leftmost start, or npos with
    // `p` where the scan stopped, and `stop` set when that is a line feed no match passes.
    uint32_t run_blocks(const char16_t* text, uint32_t size, uint32_t& p, uint32_t end, bool line,
                        bool& stop) const noexcept;
    // Which of the 64 units from `at` the repeated atom accepts, and which are line feeds, one
    // bit each.
    uint64_t run_bits(const char16_t* at, uint64_t& line_feeds) const noexcept;

    uint32_t count_ = 0;           // positions
    uint64_t loops_ = 0;           // by position: it may repeat itself
    uint64_t optional_ = 0;        // by position: it may be left out
    uint64_t first_ = 0;           // positions a match may begin with
    bool empty_ = false;           // a match may be empty: no start is skipped
    uint8_t gates_[most + 1] = {}; // constraints before position k, the last after them all
    bool gated_ = false;           // some gap holds a constraint
    bool words_ = false;           // some constraint looks at word units
    bool bol_at_lf_ = false;       // ^ matches after a line feed
    bool eol_at_lf_ = false;       // $ matches before a line feed
    // By unit value its color, and by color the positions that accept it (and the two bits).
    std::vector<uint8_t> colors_;
    std::vector<uint64_t> masks_;
    uint32_t run_lo_ = 0, run_hi_ = 0; // of a pattern that is one repeated atom, else 0
    uint8_t run_ascii_[16] = {};       // its ASCII units: by low nibble, a bit per high one
    uint32_t lead_ = UINT32_MAX;
    uint64_t leading_ = ~uint64_t(0); // positions that may come before the literal
    std::vector<Group> groups_;
};

} // namespace Vell::IMPL
