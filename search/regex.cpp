// Pattern compilation and the search loop on top of Tcl's public regex interface.
#include "search/regex.h"

#include "search/choice_branches.h"
#include "search/pattern_scan.h"
#include "search/preprocess.h"
#include "search/regex_backref.h"
#include "search/regex_lines.h"
#include "search/regex_lookahead.h"
#include "search/regex_sequence.h"
#include "search/regex_simple.h"
#include "search/tcl_library.h"
#include "search/unit_probe.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>

namespace Vell {

namespace {

// The engine parses nested groups recursively and overflows the stack somewhere past 25,000
// levels; it refuses every pattern with more than a few thousand groups anyway, so a pattern
// with more opening parentheses than this is refused before it reaches the parser.
constexpr uint32_t max_open_parens = 10000;

// Tcl's own limit for a Unicode string, with room for its header.
constexpr uint32_t max_engine_units = uint32_t(INT_MAX / 2 - 64);

// The parentheses that may open a group: every "(" but those an escape takes ("\(" is a
// literal). One inside a bracket expression still counts, so the count is never too low.
uint32_t open_parens(const char16_t* units, uint32_t n) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (units[i] == u'\\')
            ++i;
        else if (units[i] == u'(')
            ++count;
    }
    return count;
}

// Whether the engine may be handed the pattern at all (see the two limits above).
bool engine_may_parse(const char16_t* units, uint32_t n) {
    return n <= max_engine_units && open_parens(units, n) <= max_open_parens;
}

// The engine ends the process when its own allocation fails: a copy of a text from this many
// units on is made through the form that may fail, which is then thrown as out of memory.
constexpr uint32_t large_engine_text = 1u << 14;

// The engine's copy of `n` units, not yet owned (as Tcl_NewUnicodeObj gives it).
Tcl_Obj* engine_text(const char16_t* units, uint32_t n) {
    if (n < large_engine_text)
        return IMPL::Tcl().newUnicodeObj(reinterpret_cast<const Tcl_UniChar*>(units), int(n));
    Tcl_Obj* object = IMPL::Tcl().newUnicodeObj(reinterpret_cast<const Tcl_UniChar*>(units), 0);
    if (!IMPL::Tcl().attemptSetObjLength(object, int(n))) {
        Tcl_IncrRefCount(object);
        IMPL::DecrRefCount(object);
        throw buffer_bad_alloc("CRegexText::object - failed allocating memory");
    }
    int length = 0;
    std::memcpy(IMPL::Tcl().getUnicodeFromObj(object, &length), units,
                size_t(n) * sizeof(char16_t));
    return object;
}

// The engine's report of a compile failure begins with this; the rest says what is wrong.
constexpr std::string_view compile_failure_lead = "couldn't compile regular expression pattern: ";

template <class T> bool advanced_newline_of(const basic_buffer<T>& pattern, bool newline) {
    const basic_buffer<T> o = embedded_options(pattern);
    if (o.empty())
        return false;
    auto has = [&](char c) { return o.find(T(c), 0) != npos; };
    // The letters that switch it on are looked for first, wherever they stand: the options sn give
    // true although s comes before n.
    if (has('n') || has('m') || has('w'))
        return true;
    if (has('p') || has('s'))
        return false;
    // Options that say nothing about newlines, such as i alone, leave the caller's choice in
    // force.
    return newline;
}

bool is_ascii_punct(char16_t u) noexcept {
    return (u >= u'!' && u <= u'/') || (u >= u':' && u <= u'@') || (u >= u'[' && u <= u'`') ||
           (u >= u'{' && u <= u'~');
}

// A choice of more literals than this is split from its other branches.
constexpr uint32_t split_from = 9;

// The top-level branches of an extended pattern (no "***" lead) sorted into `words`, those of
// literal units only, and `others`, each side joined by "|". False when either side is empty,
// the words are fewer than split_from, or another branch holds what depends on the units
// around a match (an anchor, a word boundary) or on the branch order of a choice (a group
// that captures is left to the plain compile, which counts it): only then is the whole choice
// the leftmost of the two sides' matches, the longer where they start together.
bool split_choice(const char16_t* u, uint32_t n, std::u16string& words, std::u16string& others) {
    if (n >= 3 && u[0] == u'*' && u[1] == u'*' && u[2] == u'*')
        return false;
    uint32_t count = 0;
    uint32_t begin = 0, depth = 0;
    bool literal = true;
    auto close = [&](uint32_t end) {
        std::u16string& side = literal ? words : others;
        if (!side.empty())
            side += u'|';
        side.append(u + begin, u + end);
        count += literal;
        return end > begin;
    };
    for (uint32_t i = 0; i < n;) {
        const char16_t c = u[i++];
        if (c == u'\\') {
            if (i >= n || !is_ascii_punct(u[i]))
                return false;
            ++i;
        } else if (c == u'[') {
            literal = false;
            const uint32_t open = i;
            if (!IMPL::skip_bracket(u, n, i, false, false))
                return false;
            const std::u16string_view inside(u + open, i - open);
            if (inside.find(u"[:<:]") != inside.npos || inside.find(u"[:>:]") != inside.npos)
                return false;
        } else if (c == u'^' || c == u'$') {
            return false;
        } else if (c == u'(') {
            literal = false;
            ++depth;
        } else if (c == u')') {
            if (depth == 0)
                return false;
            --depth;
        } else if (c == u'|' && depth == 0) {
            if (!close(i - 1))
                return false;
            begin = i;
            literal = true;
        } else if (std::u16string_view(u".*+?{}").find(c) != std::u16string_view::npos) {
            literal = false;
        }
    }
    return close(n) && depth == 0 && count >= split_from && !others.empty();
}

// Every search of a choice of branches asks each of them: past this many the engine's one
// pass is left the work.
constexpr size_t most_branches = 8;

std::atomic<uint64_t> compiled_count{0};

// The pattern matches the empty text (a search never starts at a text's end, so the split
// search could not find that match there).
bool matches_empty(const CCompiledPattern& p) {
    if (!p.regexp())
        return false; // a choice of literals
    Tcl_Obj* empty = IMPL::Tcl().newObj();
    Tcl_IncrRefCount(empty);
    const int found = IMPL::Tcl().regExpExecObj(nullptr, p.regexp(), empty, 0, 1, 0);
    IMPL::DecrRefCount(empty);
    return found != 0;
}

} // namespace

// --- CCompiledPattern ---

CCompiledPattern::CCompiledPattern(Tcl_Obj* pattern, Tcl_RegExp regexp, uint32_t flags,
                                   uint32_t subs, IMPL::CSimpleMatcher* simple,
                                   IMPL::CLinePlan* lines,
                                   IMPL::CSequenceMatcher* sequence) noexcept
    : pattern_(pattern), regexp_(regexp), flags_(flags), subs_(subs), simple_(simple),
      lines_(lines), sequence_(sequence), serial_(++compiled_count) {}

CCompiledPattern* CCompiledPattern::Compile(const char16_t* units, uint32_t n, uint32_t flags,
                                            bool simple) {
    if (!engine_may_parse(units, n))
        return nullptr;
    // The analyses ask the engine about the same atoms; each is asked once.
    IMPL::CUnitProbes probes;
    std::unique_ptr<IMPL::CLinePlan> lines;
    if (simple) {
        // The plan is the same for every count of groups but none, where it may find a
        // choice of literals: that is matched without the engine, so it is not compiled
        // (its compile of thousands of words is slow, large, and at last refused).
        lines = IMPL::CLinePlan::Analyse(units, n, flags, 0, probes);
        if (lines && lines->literal_choice()) {
            std::unique_ptr<IMPL::CSimpleMatcher> matcher =
                IMPL::CSimpleMatcher::Analyse(units, n, flags, 0, probes);
            auto* compiled = new CCompiledPattern(nullptr, nullptr, flags, 0, matcher.get(),
                                                  lines.get(), nullptr);
            matcher.release();
            lines.release();
            return compiled;
        }
        if (CCompiledPattern* split = Split(units, n, flags, probes))
            return split;
        if (CCompiledPattern* choice = Branches(units, n, flags))
            return choice;
    }
    Tcl_Obj* object =
        IMPL::Tcl().newUnicodeObj(reinterpret_cast<const Tcl_UniChar*>(units), int(n));
    Tcl_IncrRefCount(object);
    // No interpreter: a rejected pattern leaves no message anywhere.
    Tcl_RegExp regexp = IMPL::Tcl().getRegExpFromObj(nullptr, object, int(flags));
    if (!regexp) {
        IMPL::DecrRefCount(object);
        return nullptr;
    }
    Tcl_RegExpInfo info;
    IMPL::Tcl().regExpGetInfo(regexp, &info);
    try {
        std::unique_ptr<IMPL::CSimpleMatcher> matcher;
        std::unique_ptr<IMPL::CBackrefMatcher> backref;
        std::unique_ptr<IMPL::CLookaheadMatcher> lookahead;
        std::unique_ptr<IMPL::CSequenceMatcher> sequence;
        if (simple) {
            const uint32_t subs = uint32_t(info.nsubs);
            matcher = IMPL::CSimpleMatcher::Analyse(units, n, flags, subs, probes);
            // Beside the matcher, the plan only rules texts out before they are decoded.
            if (!matcher)
                backref = IMPL::CBackrefMatcher::Analyse(units, n, flags, subs, probes);
            if (!matcher && !backref)
                lookahead = IMPL::CLookaheadMatcher::Analyse(units, n, flags, subs, probes);
            if (!matcher && !backref && !lookahead)
                sequence =
                    IMPL::CSequenceMatcher::Analyse(units, n, flags, subs, probes, lines.get());
        }
        auto* compiled = new CCompiledPattern(object, regexp, flags, uint32_t(info.nsubs),
                                              matcher.get(), lines.get(), sequence.get());
        matcher.release();
        lines.release();
        sequence.release();
        compiled->backref_ = backref.release();
        compiled->lookahead_ = lookahead.release();
        return compiled;
    } catch (...) {
        IMPL::DecrRefCount(object);
        throw;
    }
}

CCompiledPattern* CCompiledPattern::Split(const char16_t* units, uint32_t n, uint32_t flags,
                                          IMPL::CUnitProbes& probes) {
    std::u16string words, others;
    if (!(flags & REGEX_EXTENDED) || !split_choice(units, n, words, others) ||
        !IMPL::CLinePlan::StaysInLines(others.data(), uint32_t(others.size()), flags, probes))
        return nullptr;
    std::unique_ptr<IMPL::CLinePlan> choice =
        IMPL::CLinePlan::Analyse(words.data(), uint32_t(words.size()), flags, 0, probes);
    if (!choice || !choice->literal_choice())
        return nullptr;
    std::unique_ptr<CCompiledPattern> rest(
        Compile(others.data(), uint32_t(others.size()), flags, true));
    if (!rest || rest->sub_count() != 0 || matches_empty(*rest))
        return nullptr;
    auto* compiled =
        new CCompiledPattern(nullptr, nullptr, flags, 0, nullptr, choice.get(), nullptr);
    choice.release();
    compiled->others_ = rest.release();
    return compiled;
}

CCompiledPattern* CCompiledPattern::Branches(const char16_t* units, uint32_t n, uint32_t flags) {
    std::vector<std::u16string> parts;
    if (!(flags & REGEX_EXTENDED) || !IMPL::split_branches(units, n, parts) ||
        parts.size() > most_branches)
        return nullptr;
    std::vector<std::unique_ptr<CCompiledPattern>> branches;
    for (const std::u16string& part : parts) {
        std::unique_ptr<CCompiledPattern> branch(
            Compile(part.data(), uint32_t(part.size()), flags, true));
        // An empty match could not be found at the text's end by a search that starts earlier.
        if (!branch || branch->whole_text() || branch->sub_count() != 0 || matches_empty(*branch))
            return nullptr;
        branches.push_back(std::move(branch));
    }
    auto* compiled = new CCompiledPattern(nullptr, nullptr, flags, 0, nullptr, nullptr, nullptr);
    for (std::unique_ptr<CCompiledPattern>& b : branches)
        compiled->branches_.push_back(b.release());
    return compiled;
}

nbuffer CCompiledPattern::CompileError(const char16_t* units, uint32_t n, uint32_t flags) {
    // The engine's own words for what it refuses as too big to parse.
    if (!engine_may_parse(units, n))
        return nbuffer("regular expression is too complex");
    // Only an interpreter keeps the engine's message; failures are rare, so one is made here
    // rather than for every compile.
    Tcl_Interp* interp = IMPL::Tcl().createInterp();
    Tcl_Obj* object =
        IMPL::Tcl().newUnicodeObj(reinterpret_cast<const Tcl_UniChar*>(units), int(n));
    Tcl_IncrRefCount(object);
    nbuffer text;
    if (!IMPL::Tcl().getRegExpFromObj(interp, object, int(flags))) {
        std::string_view message = IMPL::Tcl().getStringResult(interp);
        if (message.starts_with(compile_failure_lead))
            message.remove_prefix(compile_failure_lead.size());
        text.assign(message.data(), uint32_t(message.size()));
    }
    IMPL::DecrRefCount(object);
    IMPL::Tcl().deleteInterp(interp);
    return text;
}

bool CCompiledPattern::whole_text() const noexcept {
    return !simple_ && !backref_ && !lookahead_ && !sequence_ && !(lines_ && lines_->windows()) &&
           branches_.empty();
}

CCompiledPattern::~CCompiledPattern() {
    delete simple_;
    delete lines_;
    delete backref_;
    delete lookahead_;
    delete sequence_;
    delete others_;
    for (CCompiledPattern* b : branches_)
        delete b;
    if (pattern_)
        IMPL::DecrRefCount(pattern_);
}

// --- CRegexText ---

CRegexText::CRegexText(const wbuffer& text) : text_(text) {
    if (text_.size() > max_engine_units)
        throw buffer_bad_alloc("CRegexText::CRegexText - text too long for the regex engine");
}

CRegexText::CRegexText(const char16_t* units, uint32_t n) {
    if (n > max_engine_units)
        throw buffer_bad_alloc("CRegexText::CRegexText - text too long for the regex engine");
    text_.assign(units, n);
}

CRegexText::~CRegexText() {
    if (object_)
        IMPL::DecrRefCount(object_);
    if (window_)
        IMPL::DecrRefCount(window_);
}

Tcl_Obj* CRegexText::object() const {
    if (!object_) {
        object_ = engine_text(text_.data(), text_.size());
        Tcl_IncrRefCount(object_);
    }
    return object_;
}

Tcl_Obj* CRegexText::line_window(uint32_t from, uint32_t at, uint32_t& offset, uint32_t& to) const {
    if (!window_ || from < window_from_ || at >= window_to_) {
        const char16_t* t = text_.data();
        const char16_t* lf = std::char_traits<char16_t>::find(t + at, text_.size() - at, u'\n');
        const uint32_t end = lf ? uint32_t(lf - t) : text_.size();
        Tcl_Obj* fresh = engine_text(t + from, end - from);
        Tcl_IncrRefCount(fresh);
        if (window_)
            IMPL::DecrRefCount(window_);
        window_ = fresh;
        window_from_ = from;
        window_to_ = end;
    }
    offset = from - window_from_;
    to = window_to_;
    return window_;
}

void CRegexText::OwnCopy() {
    int length = 0;
    const Tcl_UniChar* units = IMPL::Tcl().getUnicodeFromObj(object(), &length);
    text_ = wrap(reinterpret_cast<const char16_t*>(units), uint32_t(length));
}

CRegexText::OthersMatch& CRegexText::branch_match(uint64_t serial) const {
    for (OthersMatch& m : branch_matches_)
        if (m.serial == serial)
            return m;
    return branch_matches_.emplace_back();
}

// --- compiling ---

namespace {

RegexHandle compile_with(const wbuffer& pattern, bool icase, bool newline, bool extended,
                         bool escapes, bool simple, nbuffer* error = nullptr) {
    // Returns without touching error, so the caller that passes one clears it beforehand.
    if (pattern.empty())
        return RegexHandle();
    // Both changes must precede the lines below: newline goes into the flags, and escapes decides
    // whether the units are rewritten.
    if (pattern.starts_with(advanced_prefix)) {
        escapes = false;
        newline = IMPL::advanced_newline(pattern, newline);
    }
    const uint32_t flags = compile_flags(icase, newline, extended);
    // A copy, because expand_escapes rewrites its buffer in place and the caller's pattern must
    // stay as it is.
    wbuffer units(pattern);
    if (escapes)
        expand_escapes(units, u'\\', pattern_escapes, false, true);
    RegexHandle handle(CCompiledPattern::Compile(units.c_str(), units.size(), flags, simple));
    // Given the units after the escapes were expanded, so the description is about what the engine
    // was really handed.
    if (!handle && error)
        *error = CCompiledPattern::CompileError(units.c_str(), units.size(), flags);
    return handle;
}

} // namespace

RegexHandle compile_pattern(const wbuffer& pattern, bool icase, bool newline, bool extended,
                            bool escapes) {
    return compile_with(pattern, icase, newline, extended, escapes, true);
}

RegexHandle compile_pattern(const wbuffer& pattern, bool icase, bool newline, bool extended,
                            bool escapes, nbuffer& error) {
    error.clear();
    return compile_with(pattern, icase, newline, extended, escapes, true, &error);
}

RegexHandle IMPL::compile_pattern_engine_only(const wbuffer& pattern, bool icase, bool newline,
                                              bool extended, bool escapes) {
    return compile_with(pattern, icase, newline, extended, escapes, false);
}

// --- searching ---

bool IMPL::advanced_newline(const wbuffer& pattern, bool newline) {
    return advanced_newline_of(pattern, newline);
}

bool IMPL::advanced_newline(const nbuffer& pattern, bool newline) {
    return advanced_newline_of(pattern, newline);
}

using IMPL::ExecResult;

namespace {

// One search of a split choice from `pos`: the leftmost of the literals' match and the other
// branches' match, the longer where both start at once (neither side has a group).
bool search_split(const CRegexText& text, const CCompiledPattern& pattern, uint32_t pos,
                  ExecResult& found) {
    const CCompiledPattern& others = *pattern.others();
    CRegexText::OthersMatch& last = text.others_match();
    // The other branches hold no anchor or word boundary: what matches at a unit does not
    // depend on where the search began, so the last match stays the leftmost until passed.
    if (last.serial != others.serial() || pos < last.from || (last.found && last.start < pos)) {
        MatchList m;
        last.serial = others.serial();
        last.from = pos;
        last.found = IMPL::search_regex(text, m, others, 0, pos, false, false, false,
                                        others.newline_sensitive(), false);
        if (last.found) {
            last.start = m[0].offset;
            last.length = m[0].length;
        }
    }
    ExecResult word;
    const bool has_word = pattern.lines()->Exec(text, nullptr, nullptr, pos, 0, 1, word);
    if (!has_word && !last.found)
        return false;
    const uint32_t other_at = last.start - pos;
    if (!has_word || (last.found && (other_at < uint32_t(word.start[0]) ||
                                     (other_at == uint32_t(word.start[0]) &&
                                      last.length > uint32_t(word.end[0] - word.start[0]))))) {
        found.start[0] = int32_t(other_at);
        found.end[0] = int32_t(other_at + last.length);
    } else {
        found.start[0] = word.start[0];
        found.end[0] = word.end[0];
    }
    return true;
}

// One search of a choice of branches from `pos`: the leftmost of the branches' matches, the
// longest of those that start there. Each branch's last match stays the leftmost from any
// later start up to it, as for search_split.
bool search_branches(const CRegexText& text, const CCompiledPattern& pattern, uint32_t pos,
                     ExecResult& found) {
    bool any = false;
    uint32_t start = 0, length = 0;
    for (const CCompiledPattern* branch : pattern.branches()) {
        CRegexText::OthersMatch& last = text.branch_match(branch->serial());
        if (last.serial != branch->serial() || pos < last.from ||
            (last.found && last.start < pos)) {
            MatchList m;
            last.serial = branch->serial();
            last.from = pos;
            last.found = IMPL::search_regex(text, m, *branch, 0, pos, false, false, false,
                                            branch->newline_sensitive(), false);
            if (last.found) {
                last.start = m[0].offset;
                last.length = m[0].length;
            }
        }
        if (last.found &&
            (!any || last.start < start || (last.start == start && last.length > length))) {
            any = true;
            start = last.start;
            length = last.length;
        }
    }
    if (!any)
        return false;
    found.start[0] = int32_t(start - pos);
    found.end[0] = int32_t(start - pos + length);
    return true;
}

} // namespace

int IMPL::engine_result(int result) {
    if (result < 0)
        throw buffer_bad_alloc("Tcl_RegExpExecObj - the regex engine ran out of memory");
    return result;
}

bool IMPL::search_regex(const CRegexText& text, MatchList& matches, const CCompiledPattern& pattern,
                        uint32_t n, uint32_t pos, bool notbol, bool noteol, bool check_prev,
                        bool nl, bool groups) {
    matches.clear();
    const uint32_t size = text.size();
    if (size == 0 || pos >= size)
        return false;
    if (const CSimpleMatcher* simple = pattern.simple())
        return simple->Search(text.units(), size, matches, n, pos, groups);
    if (const IMPL::CBackrefMatcher* backref = pattern.backref())
        return backref->Search(text.units(), size, matches, n, pos, groups);
    if (const IMPL::CLookaheadMatcher* lookahead = pattern.lookahead())
        return lookahead->Search(text.units(), size, matches, n, pos);
    int eflags = (notbol ? TCL_REG_NOTBOL : 0) | (noteol ? TCL_REG_NOTEOL : 0);
    matches.reserve(10);

    Tcl_RegExp re = pattern.regexp();
    const IMPL::CLinePlan* lines = pattern.lines();
    const IMPL::CSequenceMatcher* own = pattern.sequence();
    const bool split = pattern.others() != nullptr;
    const int wanted = groups ? int(ExecResult::most) : 1;
    ExecResult found;
    uint32_t end = 0;   // end of the previous match, from its search start
    bool empty = false; // the previous match was empty
    for (uint32_t i = 0;; ++i) {
        pos += end;
        if (empty) {
            // An empty match is never found twice: step over the unit after it.
            if (++pos >= size)
                return false;
            empty = false;
        }
        if (pos > 0 && (check_prev || i > 0)) {
            if (nl && text[pos - 1] == u'\n')
                eflags &= ~TCL_REG_NOTBOL;
            else
                eflags |= TCL_REG_NOTBOL;
        }
        if (split) {
            if (!search_split(text, pattern, pos, found))
                return false;
        } else if (!pattern.branches().empty()) {
            if (!search_branches(text, pattern, pos, found))
                return false;
        } else if (lines && lines->windows()) {
            if (!lines->Exec(text, re, own, pos, eflags, wanted, found))
                return false;
        } else if (own) {
            uint32_t resume = size;
            if ((lines && !lines->MayMatch(text.units(), size, pos)) ||
                !own->Find(text.units(), size, pos, pos, size, false, eflags, groups, found,
                           resume))
                return false;
        } else {
            if (lines && !lines->MayMatch(text.units(), size, pos))
                return false;
            if (IMPL::engine_result(IMPL::Tcl().regExpExecObj(nullptr, re, text.object(), int(pos),
                                                              wanted, eflags)) != 1)
                return false;
            Tcl_RegExpInfo info;
            IMPL::Tcl().regExpGetInfo(re, &info);
            const uint32_t subs = std::min<uint32_t>(uint32_t(info.nsubs), ExecResult::most - 1);
            for (uint32_t k = 0; k <= subs && k < uint32_t(wanted); ++k) {
                found.start[k] = int32_t(info.matches[k].start);
                found.end[k] = int32_t(info.matches[k].end);
            }
        }
        end = uint32_t(found.end[0]);
        empty = found.start[0] == found.end[0];
        if (i == n)
            break;
    }

    const uint32_t last = groups ? std::min<uint32_t>(pattern.sub_count(), 9) : 0;
    for (uint32_t k = 0; k <= last; ++k) {
        if (found.start[k] < 0)
            matches.push_back({npos, 0});
        else
            matches.push_back(
                {pos + uint32_t(found.start[k]), uint32_t(found.end[k] - found.start[k])});
    }
    return true;
}

bool find_regex(const CRegexText& text, MatchList& matches, const RegexHandle& handle, uint32_t n,
                uint32_t pos, bool notbol, bool noteol, bool check_prev, bool groups) {
    if (!handle) {
        matches.clear();
        return false;
    }
    return IMPL::search_regex(text, matches, *handle, n, pos, notbol, noteol, check_prev,
                              handle->newline_sensitive(), groups);
}

bool regex_ruled_out_utf8(const RegexHandle& handle, const bbuffer& bytes) {
    // Without a line plan nothing can be shown, so the answer is false, meaning the text still has
    // to be searched.
    return handle && handle->lines() && handle->lines()->AbsentFromUtf8(bytes);
}

bool regex_line_needles_utf8(const RegexHandle& handle, std::vector<ByteNeedle>& needles) {
    // Windows are required because only then does a match stay inside one line, which lets a
    // caller judge each line by itself.
    return handle && handle->lines() && handle->lines()->windows() &&
           handle->lines()->Utf8Needles(needles);
}

bool regex_ascii_needles(const RegexHandle& handle, std::vector<ByteNeedle>& needles) {
    return handle && handle->lines() && handle->lines()->Utf8Needles(needles);
}

bool find_regex(const wbuffer& text, MatchList& matches, const RegexHandle& handle, uint32_t n,
                uint32_t pos, bool notbol, bool noteol, bool check_prev, bool groups) {
    // Tested before the CRegexText is made, so these cases neither set up the engine nor throw for
    // a text that is too long.
    if (!handle || text.empty() || pos >= text.size()) {
        matches.clear();
        return false;
    }
    const CRegexText subject(text);
    return find_regex(subject, matches, handle, n, pos, notbol, noteol, check_prev, groups);
}

} // namespace Vell
