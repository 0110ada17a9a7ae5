// A self-contained regex search that keeps the last compiled pattern of each thread, in a
// narrow (bytes as units 0-255) and a wide flavour, and the releases that free that state.
//
// Each thread owns its entry, so no lock is taken; a thread's first call must not race another
// thread's first call of the same flavour. The text is copied for the engine at every call.
// qln itself searches through compile_pattern and find_regex and never calls this variant; it
// is the search library's interface for callers that hold no compiled pattern.
#pragma once

#include "runtime/buffer.h"
#include "search/regex.h"

#include <cstdint>

namespace Vell {

// As find_regex on `text`, compiling `pattern` only when it, the flags of compile_flags(icase,
// newline, extended) or the escapes flag (never set for a "***" pattern) differ from the last
// call of this thread. No option scan for the flags; the line-start test follows `newline`,
// turned on by the options n, m, w and off by p, s of a "***:(?" pattern, and off for any other
// "***" pattern. An empty pattern releases this thread's entry and returns false. False also
// when the pattern does not compile (the next call compiles again).
bool find_regex_cached(const wbuffer& text, MatchList& matches, const wbuffer& pattern, uint32_t n,
                       uint32_t pos, bool icase, bool newline, bool extended, bool notbol,
                       bool noteol, bool escapes, bool check_prev);
bool find_regex_cached(const nbuffer& text, MatchList& matches, const nbuffer& pattern, uint32_t n,
                       uint32_t pos, bool icase, bool newline, bool extended, bool notbol,
                       bool noteol, bool escapes, bool check_prev);

// Frees the calling thread's wide (narrow) entry, if any. Registered as a thread-exit cleanup
// when a thread first creates an entry.
void release_regex_cache();
void nrelease_regex_cache();

namespace IMPL {

// What the calling thread's entry of one flavour holds: whether there is one, and how many
// patterns this thread's entries of that flavour have compiled so far.
struct RegexCacheStats {
    bool entry;
    uint32_t compiles;
};
RegexCacheStats regex_cache_stats();
RegexCacheStats nregex_cache_stats();

} // namespace IMPL

} // namespace Vell
