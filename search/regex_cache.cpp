// The per-thread pattern cache of find_regex_cached, one CTlsSlot per flavour.
#include "search/regex_cache.h"

#include "runtime/sync.h"
#include "runtime/thread_exit.h"
#include "search/preprocess.h"

#include <memory>
#include <string>

namespace Vell {

namespace {

// One per thread and flavour. An entry whose pattern is empty holds nothing compiled.
template <class T> struct RegexCacheEntry {
    basic_buffer<T> pattern; // as the caller gave it: the key
    // The compile_flags value the pattern was compiled with; a call with another value compiles
    // again.
    uint32_t flags = 0;
    // Owned here; null before the first successful compile and after a failed one, though the
    // entry itself stays in the slot.
    std::unique_ptr<CCompiledPattern> compiled;
    // Part of the key as find_cached adjusts it, so false for an advanced pattern whatever the
    // caller passed.
    bool escapes = false;
};

// What find_cached needs to know of a character type: its slot, escape table, advanced prefix,
// exit cleanup, and how patterns and text become engine units.
template <class T> struct Flavour;

template <> struct Flavour<char16_t> {
    // The slot object is shared by the threads, its value is per thread. It holds a plain pointer,
    // so find_cached must delete the entry itself.
    static CTlsSlot& slot() {
        static CTlsSlot tls;
        return tls;
    }
    static const EscapeEntry* table() { return pattern_escapes; }
    static const wbuffer& advanced() { return advanced_prefix; }
    static constexpr ThreadExitSlot exit_slot = THREAD_EXIT_WIDE_REGEX;
    static constexpr ThreadExitCleanup cleanup = release_regex_cache;
    // Kept outside the entry, so the count survives a release of the entry.
    static inline thread_local uint32_t compiles = 0;

    static CCompiledPattern* compile(const wbuffer& units, uint32_t flags) {
        return CCompiledPattern::Compile(units.c_str(), units.size(), flags);
    }
    // The subject lives only during the call, so the search has to finish inside the callback.
    template <class F> static bool with_text(const wbuffer& text, F&& search) {
        const CRegexText subject(text);
        return search(subject);
    }
};

// Bytes reach the engine as the units 0-255, unchanged.
std::u16string as_units(const nbuffer& bytes) {
    std::u16string units(bytes.size(), u'\0');
    // The cast through unsigned char matters where char is signed: byte 0xE9 would otherwise widen
    // to 0xFFE9 instead of 0x00E9.
    for (uint32_t i = 0; i < bytes.size(); ++i)
        units[i] = char16_t(static_cast<unsigned char>(bytes[i]));
    return units;
}

template <> struct Flavour<char> {
    static CTlsSlot& slot() {
        static CTlsSlot tls;
        return tls;
    }
    static const nEscapeEntry* table() { return npattern_escapes; }
    static const nbuffer& advanced() { return nadvanced_prefix; }
    static constexpr ThreadExitSlot exit_slot = THREAD_EXIT_NARROW_REGEX;
    static constexpr ThreadExitCleanup cleanup = nrelease_regex_cache;
    static inline thread_local uint32_t compiles = 0;

    static CCompiledPattern* compile(const nbuffer& bytes, uint32_t flags) {
        const std::u16string units = as_units(bytes);
        return CCompiledPattern::Compile(units.data(), uint32_t(units.size()), flags);
    }
    template <class F> static bool with_text(const nbuffer& text, F&& search) {
        // Declared before the subject built on it, so it is destroyed after it.
        const std::u16string units = as_units(text);
        const CRegexText subject(units.data(), uint32_t(units.size()));
        return search(subject);
    }
};

template <class T>
bool find_cached(const basic_buffer<T>& text, MatchList& matches, const basic_buffer<T>& pattern,
                 uint32_t n, uint32_t pos, bool icase, bool newline, bool extended, bool notbol,
                 bool noteol, bool escapes, bool check_prev) {
    using F = Flavour<T>;
    // Cleared before any return, so a failed call leaves no matches of an earlier one.
    matches.clear();
    CTlsSlot& slot = F::slot();
    auto* entry = static_cast<RegexCacheEntry<T>*>(slot.GetValue());

    // Tested before the text, because the release functions pass an empty text too and would
    // otherwise return below with the entry still allocated.
    if (pattern.empty()) {
        if (entry) {
            // The slot is emptied first, so it never holds a pointer to a deleted entry.
            slot.SetValue(nullptr);
            delete entry;
        }
        return false;
    }
    // A start equal to the text size fails here, even for a pattern that could match nothing at
    // the end. The cached entry stays as it was.
    if (text.empty() || pos >= text.size())
        return false;
    if (!entry) {
        // The unique_ptr keeps ownership until the slot has the pointer; from then on the release
        // path or the thread-exit cleanup frees the entry.
        auto fresh = std::make_unique<RegexCacheEntry<T>>();
        slot.SetValue(fresh.get());
        entry = fresh.release();
        SetThreadExitCleanup(F::exit_slot, F::cleanup);
    }
    matches.reserve(10);

    const uint32_t flags = compile_flags(icase, newline, extended);
    // Settled before the key comparison, so calls with an advanced pattern that differ only in
    // escapes share one compile.
    const bool advanced = pattern.starts_with(F::advanced());
    if (advanced)
        escapes = false;
    if (!entry->compiled || entry->pattern != pattern || entry->flags != flags ||
        entry->escapes != escapes) {
        // Until a compile succeeds the entry holds nothing, so the next call compiles again.
        entry->compiled.reset();
        entry->pattern.release();
        // Escapes are expanded in a working copy. The key stays the caller's spelling, so the same
        // pattern passed again matches it without being expanded first.
        basic_buffer<T> units(pattern);
        if (escapes)
            expand_escapes(units, T('\\'), F::table(), false, true);
        entry->compiled.reset(F::compile(units, flags));
        // Counted before the result is tested, so failed compiles count too.
        ++F::compiles;
        if (!entry->compiled)
            return false;
        entry->pattern.assign(pattern.c_str(), pattern.size()); // a private copy of the key
        entry->flags = flags;
        entry->escapes = escapes;
    }

    // The line-start test follows the options of an advanced pattern; worked out only when a
    // search can need it (a later search, or a first one past 0 with check_prev).
    bool nl = newline;
    if (advanced && (n > 0 || (check_prev && pos > 0)))
        nl = IMPL::advanced_newline(pattern, newline);

    const CCompiledPattern& compiled = *entry->compiled;
    return F::with_text(text, [&](const CRegexText& subject) {
        return IMPL::search_regex(subject, matches, compiled, n, pos, notbol, noteol, check_prev,
                                  nl, true);
    });
}

// An entry can exist with nothing compiled: after a thread's first call fails to compile this
// gives {true, 1}, and after a release {false, 1}.
template <class T> IMPL::RegexCacheStats stats_of() {
    using F = Flavour<T>;
    return {F::slot().GetValue() != nullptr, F::compiles};
}

} // namespace

bool find_regex_cached(const wbuffer& text, MatchList& matches, const wbuffer& pattern, uint32_t n,
                       uint32_t pos, bool icase, bool newline, bool extended, bool notbol,
                       bool noteol, bool escapes, bool check_prev) {
    return find_cached(text, matches, pattern, n, pos, icase, newline, extended, notbol, noteol,
                       escapes, check_prev);
}

bool find_regex_cached(const nbuffer& text, MatchList& matches, const nbuffer& pattern, uint32_t n,
                       uint32_t pos, bool icase, bool newline, bool extended, bool notbol,
                       bool noteol, bool escapes, bool check_prev) {
    return find_cached(text, matches, pattern, n, pos, icase, newline, extended, notbol, noteol,
                       escapes, check_prev);
}

// Only the empty pattern matters: find_cached frees the entry on it before it looks at the other
// arguments. Without an entry the call does nothing.
void release_regex_cache() {
    MatchList matches;
    find_regex_cached(wbuffer(), matches, wbuffer(), 0, 0, false, true, true, false, false, false,
                      true);
}

void nrelease_regex_cache() {
    MatchList matches;
    find_regex_cached(nbuffer(), matches, nbuffer(), 0, 0, false, true, true, false, false, false,
                      true);
}

IMPL::RegexCacheStats IMPL::regex_cache_stats() {
    return stats_of<char16_t>();
}

IMPL::RegexCacheStats IMPL::nregex_cache_stats() {
    return stats_of<char>();
}

} // namespace Vell
