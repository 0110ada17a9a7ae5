// Regular-expression search through Tcl's engine for -r, -ric, -rnnl and -rnnlic: the pattern
// is compiled once per run into a shared `RegexHandle`, and `find_regex` reports one match with
// its sub-expressions, deciding for each search whether its start counts as a line start.
//
// A pattern that is empty or that the engine rejects gives the empty handle, which matches
// nothing; nothing here prints or throws for a bad pattern, and a caller that reports one asks
// for the engine's description with the compile. Text goes to the engine unit for
// unit, and the engine never looks at units before the start of a search.
#pragma once

#include "runtime/buffer.h"
#include "runtime/counted_ptr.h"

#include <cstdint>
#include <vector>

struct Tcl_Obj;
typedef struct Tcl_RegExp_* Tcl_RegExp;

namespace Vell {

namespace IMPL {
class CUnitProbes;
class CSimpleMatcher;
class CLinePlan;
class CBackrefMatcher;
class CLookaheadMatcher;
class CSequenceMatcher;
} // namespace IMPL

// Compile flags, with the values of Tcl's interface.
constexpr uint32_t REGEX_EXTENDED = 1;
constexpr uint32_t REGEX_NOCASE = 8;
constexpr uint32_t REGEX_NLSTOP = 64;
constexpr uint32_t REGEX_NLANCH = 128;
constexpr uint32_t REGEX_NEWLINE = REGEX_NLSTOP | REGEX_NLANCH;

// The compile flags of a switch: 192 when newline-sensitive, 8 when ignoring case, 1 when
// extended. Example: -r is compile_flags(false, true, true) == 193.
constexpr uint32_t compile_flags(bool icase, bool newline, bool extended) noexcept {
    return (newline ? REGEX_NEWLINE : 0) | (icase ? REGEX_NOCASE : 0) |
           (extended ? REGEX_EXTENDED : 0);
}

// One range of a match: offset from the start of the whole text, and length, in units.
struct MatchSpan {
    uint32_t offset;
    uint32_t length;
};

// Element 0 is the whole match, element k the k-th sub-expression (by opening parenthesis),
// at most 10 elements. A sub-expression that took no part has length 0 and offset npos.
using MatchList = std::vector<MatchSpan>;

// One compiled pattern with the flags it was compiled with; shared through `RegexHandle`.
// Owns the engine's compiled expression, freed with the last handle. The engine keeps the last
// match inside the compiled expression, so one pattern must not be searched on two threads at
// the same time.
class CCompiledPattern {
public:
    ~CCompiledPattern();
    CCompiledPattern(const CCompiledPattern&) = delete;
    CCompiledPattern& operator=(const CCompiledPattern&) = delete;

    // Compiles `n` units with `flags`; null when the engine rejects them. Never throws for a
    // bad pattern; patterns nested deeper than the engine can parse safely are rejected here.
    // A pattern simple enough gets a matcher that finds what the engine would find without
    // calling it; `simple` false leaves every search to the engine. With `simple`, a choice of
    // literals is never given to the engine, so one it would refuse as too big is taken.
    static CCompiledPattern* Compile(const char16_t* units, uint32_t n, uint32_t flags,
                                     bool simple = true);
    // Why Compile rejects these units: the engine's description of the fault, such as
    // "parentheses () not balanced"; empty when they do compile.
    static nbuffer CompileError(const char16_t* units, uint32_t n, uint32_t flags);

    uint32_t flags() const noexcept { return flags_; }
    // Number of sub-expressions, all of them (only the first nine are ever reported).
    uint32_t sub_count() const noexcept { return subs_; }
    // Either newline bit is set: ^ and $ see line starts and ends, which the searches honour.
    bool newline_sensitive() const noexcept { return (flags_ & REGEX_NEWLINE) != 0; }
    // Searches hand the engine the whole text (no own matcher, no line windows).
    bool whole_text() const noexcept;

    // Internal: the engine's handles, for the search; null for a choice of literals, which
    // the line plan matches alone.
    Tcl_RegExp regexp() const noexcept { return regexp_; }
    // Internal: the matcher that replaces the engine for this pattern, or null.
    const IMPL::CSimpleMatcher* simple() const noexcept { return simple_; }
    // Internal: the line windows the engine is run on for this pattern (or the literal that
    // decides whether it runs at all), or null.
    const IMPL::CLinePlan* lines() const noexcept { return lines_; }
    // Internal: the matcher that replaces the engine for a doubled-run pattern, or null.
    const IMPL::CBackrefMatcher* backref() const noexcept { return backref_; }
    // Internal: the matcher that replaces the engine for a run with a lookahead, or null.
    const IMPL::CLookaheadMatcher* lookahead() const noexcept { return lookahead_; }
    // Internal: the matcher that replaces the engine on lines or on the whole text, or null.
    const IMPL::CSequenceMatcher* sequence() const noexcept { return sequence_; }
    // Internal: for a choice whose many literal branches go to the line plan, the pattern of
    // the other branches, searched on its own; null otherwise.
    const CCompiledPattern* others() const noexcept { return others_; }
    // Internal: for a choice whose every branch has a matcher of its own, those branches,
    // each searched on its own; empty otherwise.
    const std::vector<CCompiledPattern*>& branches() const noexcept { return branches_; }
    // Internal: tells this pattern from every other compiled in the process.
    uint64_t serial() const noexcept { return serial_; }

private:
    // A choice of many literals and other branches as a pattern of those other branches beside
    // the literals' plan, or null when it cannot be split so.
    static CCompiledPattern* Split(const char16_t* units, uint32_t n, uint32_t flags,
                                   IMPL::CUnitProbes& probes);
    // A choice of branches as those branches, or null when one of them would leave the search
    // to the engine or the choice cannot be taken apart.
    static CCompiledPattern* Branches(const char16_t* units, uint32_t n, uint32_t flags);
    CCompiledPattern(Tcl_Obj* pattern, Tcl_RegExp regexp, uint32_t flags, uint32_t subs,
                     IMPL::CSimpleMatcher* simple, IMPL::CLinePlan* lines,
                     IMPL::CSequenceMatcher* sequence) noexcept;

    Tcl_Obj* pattern_;  // holds the compiled expression alive; null for a choice of literals
    Tcl_RegExp regexp_; // owned by pattern_
    uint32_t flags_;
    uint32_t subs_;
    IMPL::CSimpleMatcher* simple_;                 // owned
    IMPL::CLinePlan* lines_;                       // owned
    IMPL::CBackrefMatcher* backref_ = nullptr;     // owned
    IMPL::CLookaheadMatcher* lookahead_ = nullptr; // owned
    IMPL::CSequenceMatcher* sequence_;             // owned
    CCompiledPattern* others_ = nullptr;           // owned
    std::vector<CCompiledPattern*> branches_;      // owned
    uint64_t serial_;
};

using RegexHandle = counted_ptr<CCompiledPattern>;

// The text of one input for its searches: it shares the buffer it is made from (units are
// copied only when made from a pointer), and the engine gets its own copy of the whole text
// only when a search needs one, once for every search of the input. Later changes to the
// source buffer are not seen. Throws the out-of-memory exception for a text the engine
// cannot hold.
class CRegexText {
public:
    explicit CRegexText(const wbuffer& text);
    CRegexText(const char16_t* units, uint32_t n);
    ~CRegexText();
    CRegexText(const CRegexText&) = delete;
    CRegexText& operator=(const CRegexText&) = delete;

    uint32_t size() const noexcept { return text_.size(); }
    // The units, valid as long as this object; read them, never write.
    const char16_t* units() const noexcept { return text_.data(); }
    // Unit i (i < size()).
    char16_t operator[](uint32_t i) const noexcept { return text_.data()[i]; }
    // The buffer the units live in (shared).
    const wbuffer& text() const noexcept { return text_; }

    // Internal: the engine's copy of the whole text, made on first use.
    Tcl_Obj* object() const;
    // Internal: the engine's copy of a window that starts at or before `from` and ends at the
    // first line feed at or after `at` (or the text's end), with no line feed inside; `offset`
    // receives where `from` lies in it and `to` the window's end in the text. Searches that
    // follow one another in a long line share one copy and one scan for its end.
    Tcl_Obj* line_window(uint32_t from, uint32_t at, uint32_t& offset, uint32_t& to) const;
    // Makes the engine's copy now and lets go of the source buffer: the units are then the
    // copy's, so the source can be overwritten without holding a third copy.
    void OwnCopy();

    // Internal: the last match found of a pattern's other branches (see others()), searched
    // from `from`: it is still the leftmost from any later start up to it.
    struct OthersMatch {
        uint64_t serial = 0;
        uint32_t from = 0, start = 0, length = 0;
        bool found = false;
    };
    OthersMatch& others_match() const noexcept { return others_match_; }
    // Internal: the same for one branch of a choice (see branches()), by its serial.
    OthersMatch& branch_match(uint64_t serial) const;

private:
    wbuffer text_;
    mutable Tcl_Obj* object_ = nullptr;
    mutable Tcl_Obj* window_ = nullptr;
    mutable uint32_t window_from_ = 0, window_to_ = 0;
    mutable OthersMatch others_match_;
    mutable std::vector<OthersMatch> branch_matches_;
};

// Compiles a wide pattern (aliases already expanded) once for a run. icase, newline and
// extended give the flags of compile_flags; escapes asks for the Perl-style escapes to be
// rewritten first. A pattern beginning with "***" is never rewritten; one with embedded options
// ("***:(?" and letters up to ")") takes its newline sensitivity from the first of the option
// letters n, m, w (on) or p, s (off) that it holds; any other "***" pattern is not
// newline-sensitive. Empty or rejected
// patterns give the empty handle.
// Example: compile_pattern(u"***:(?sn)^x", false, false, true, true) has the flags 193.
// Part of the library interface; qln compiles with the form below, which also reports faults.
RegexHandle compile_pattern(const wbuffer& pattern, bool icase, bool newline, bool extended,
                            bool escapes);
// As above; a pattern that is not empty and does not compile also gets the engine's description
// of the fault in `error`, which is emptied otherwise. For callers that report bad patterns.
RegexHandle compile_pattern(const wbuffer& pattern, bool icase, bool newline, bool extended,
                            bool escapes, nbuffer& error);

// Finds the n-th match (from 0) at or after `pos` in `text`, filling `matches` (emptied first).
// False when the handle is empty, the text is empty, pos >= |text| or no such match; throws if the
// engine fails. notbol / noteol: the start of the first search is not a line start / the end of
// the text is not a line end. A later search, and with check_prev also the first one when
// pos > 0, starts at a line start exactly when the pattern is newline-sensitive and the unit
// before it is a line feed. After an empty match the next search starts one unit further.
// With `groups` false only element 0 is filled (the engine skips sub-expression work).
// Example: on u"a1b2c3" with [0-9], n = 2 gives the single element (5, 1).
bool find_regex(const CRegexText& text, MatchList& matches, const RegexHandle& handle, uint32_t n,
                uint32_t pos, bool notbol, bool noteol, bool check_prev, bool groups = true);

// As above on a buffer: copies the text for the engine at each call (nothing is copied when
// the call returns false before searching). Repeated searches of one text should share a
// CRegexText. Part of the library interface; qln's rebuilding searches through the form above.
bool find_regex(const wbuffer& text, MatchList& matches, const RegexHandle& handle, uint32_t n,
                uint32_t pos, bool notbol, bool noteol, bool check_prev, bool groups = true);

// True when the pattern provably has no match in the text of `bytes`, which must be valid
// UTF-8 (checked by the caller): every match holds a literal of plain ASCII that the bytes lack.
// False whenever that cannot be shown, an empty handle included.
bool regex_ruled_out_utf8(const RegexHandle& handle, const bbuffer& bytes);

// A literal of plain ASCII as UTF-8 bytes; with `fold`, its letters stand for both cases (as
// find_bytes_nocase compares).
struct ByteNeedle {
    bbuffer bytes;
    bool fold = false;
};
// For a pattern whose matches never hold a line feed: the literals, one of which every match
// holds, as byte needles (appended). A line of valid UTF-8 text in which none occurs holds no
// match. False, nothing appended, when that cannot be shown (no such literals, or one that is
// not plain ASCII).
bool regex_line_needles_utf8(const RegexHandle& handle, std::vector<ByteNeedle>& needles);
// For any pattern: the literals of plain ASCII, one of which every match holds, as byte needles
// (appended). A text that holds none of them holds no match. False, nothing appended, when that
// cannot be shown.
bool regex_ascii_needles(const RegexHandle& handle, std::vector<ByteNeedle>& needles);

namespace IMPL {

// compile_pattern without the simple matcher: every search of the handle goes to the engine.
// qln never calls it: it is the oracle of the tests and fuzz target that compare the two.
RegexHandle compile_pattern_engine_only(const wbuffer& pattern, bool icase, bool newline,
                                        bool extended, bool escapes);

// The newline sensitivity of a pattern that begins with "***": with embedded options, the
// letters n, m, w give true, else p, s give false (looked for in that order), else `newline`
// stays; without them (also "***:(?:", "***:(?=", "***:(?#" ...) false.
bool advanced_newline(const wbuffer& pattern, bool newline);
bool advanced_newline(const nbuffer& pattern, bool newline);

// The search loop of find_regex with the line-start rule of `nl` instead of the pattern's flags.
bool search_regex(const CRegexText& text, MatchList& matches, const CCompiledPattern& pattern,
                  uint32_t n, uint32_t pos, bool notbol, bool noteol, bool check_prev, bool nl,
                  bool groups);

// An engine search's result (1 found, 0 not): its failure, which for a compiled pattern is
// running out of memory, is thrown as out of memory instead of read as no match.
int engine_result(int result);

} // namespace IMPL

} // namespace Vell
