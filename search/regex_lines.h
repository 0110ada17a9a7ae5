// Line windows for patterns whose matches never hold a line feed: every match lies inside one
// line, so a search only needs the engine on the lines that hold a literal every match must
// contain, and each such line is handed to the engine alone instead of the whole text (or to
// the sequence matcher, where the pattern has one, with no copy at all). A pattern whose
// matches may span lines still skips the engine where that literal is missing.
//
// Its promise: every search gives exactly the engine's result on the whole text. Which
// patterns qualify is decided by parsing them; anything the parse does not fully understand
// gets no plan. Whether a class, a dot or a letter under -ric can match a line feed, and
// which units a letter under -ric stands for, is asked of the engine itself. A pattern that
// is only a choice between literals (foo|bar|baz) is matched without the engine at all.
// Internal to search/: CCompiledPattern::Compile makes the plan; other folders use regex.h.
#pragma once

#include "search/needle_set.h"
#include "search/regex.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vell::IMPL {

class CUnitProbes;
class CSequenceMatcher;

// Whether the processor has the byte shuffles that the scans by nibble use.
bool has_ssse3() noexcept;

// The ranges one engine execution reports, relative to where it started: whole match first,
// then the sub-expressions, -1 for one that took no part.
struct ExecResult {
    static constexpr uint32_t most = 10;
    int32_t start[most];
    int32_t end[most];
};

class CLinePlan {
public:
    // The plan for `n` units compiled with `flags` into `subs` sub-expressions, or null when
    // no literal is found that every match holds or the pattern is outside what the parse
    // knows.
    // The engine's answers about atoms come from (and go to) `probes`.
    static std::unique_ptr<CLinePlan> Analyse(const char16_t* units, uint32_t n, uint32_t flags,
                                              uint32_t subs, CUnitProbes& probes);

    // True when the parse shows that no match of the `n` units compiled with `flags` holds a
    // line feed (whether or not they hold a literal); false also when it cannot tell.
    static bool StaysInLines(const char16_t* units, uint32_t n, uint32_t flags,
                             CUnitProbes& probes);

    // One execution of `re` on the text from `pos` with the engine flags `eflags`, as the
    // engine would give it on the whole text: true and `found` filled (the first `wanted`
    // ranges) when a match exists. With `own`, the same pattern's sequence matcher, each
    // candidate line goes to it instead of the engine.
    bool Exec(const CRegexText& text, Tcl_RegExp re, const CSequenceMatcher* own, uint32_t pos,
              int eflags, int wanted, ExecResult& found) const;

    // A match can hold a line feed: no windows, but no text without one of the literals from
    // `pos` on can hold a match, so the engine is not run on it.
    bool windows() const noexcept { return windows_; }
    bool MayMatch(const char16_t* text, uint32_t size, uint32_t pos) const noexcept {
        return FindLiteral(text, size, pos) != npos;
    }

    // True when valid UTF-8 `bytes` hold none of the literals, so the pattern has no match in
    // their text; false when one occurs, a literal is not plain ASCII (only ASCII letters
    // may stand for both their cases) or they are too many to look for one by one.
    bool AbsentFromUtf8(const bbuffer& bytes) const;
    // The literals as needles for such bytes; false, nothing appended, when a literal is not
    // plain ASCII or they are too many to look for one by one.
    bool Utf8Needles(std::vector<ByteNeedle>& out) const;

    // Internal, for tests: the first position at or after `from` where one of the literals
    // starts, or npos.
    uint32_t FindLiteral(const char16_t* text, uint32_t size, uint32_t from) const noexcept;
    // Internal, for tests: the pattern is a choice of literals matched without the engine.
    bool literal_choice() const noexcept { return choice_; }

    using Unit = LiteralUnit;
    using Literal = LiteralUnits;

    // Internal: every match holds one of these.
    const std::vector<Literal>& needles() const noexcept { return needles_; }

private:
    CLinePlan() = default;
    bool starts_at(const Literal& l, const char16_t* text, uint32_t p) const noexcept;
    // FindLiteral through the set, with `length` the longest needle at the start found.
    uint32_t find_in_set(const char16_t* text, uint32_t size, uint32_t from,
                         uint32_t& length) const noexcept;

    std::vector<Literal> needles_;  // every match holds one of them
    uint32_t shortest_ = 0;         // units in the shortest needle
    bool anchors_at_lines_ = false; // ^ and $ match next to a line feed
    bool choice_ = false;           // the needles are the whole pattern
    bool windows_ = true;           // no match holds a line feed
    // For two or more needles whose first two units and units at the shortest needle's last
    // position are all below 0xFF: by the low and the high nibble of such a unit, the needles
    // (one bit each) that may have it there; first position, second (every needle, where the
    // shortest has fewer than three units), then last.
    bool nibbles_ = false;
    uint8_t nibble_table_[6][16] = {};
    // For more needles than the scans above take: all of them in one pass.
    std::shared_ptr<const CNeedleSet> set_;
};

} // namespace Vell::IMPL
