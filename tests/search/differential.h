// The comparison that the regex differential tests share: a pattern compiled with qln's own
// paths (the simple matcher, line windows) and for the engine alone must give the same
// matches, groups, rebuilt texts and counts, in all four modes.
#pragma once

#include "search/rebuild.h"
#include "search/regex.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>

struct Mode {
    const char* name;
    bool icase, newline;
};
constexpr Mode modes[] = {
    {"-r", false, true}, {"-ric", true, true}, {"-rnnl", false, false}, {"-rnnlic", true, false}};

// One pattern compiled twice: as qln compiles it, and for the engine alone.
struct Pair {
    Vell::RegexHandle fast, engine;
};

inline Pair compile_both(const std::u16string& pattern, const Mode& m) {
    return {Vell::compile_pattern(W(pattern), m.icase, m.newline, true, true),
            Vell::IMPL::compile_pattern_engine_only(W(pattern), m.icase, m.newline, true, true)};
}

// `searches` random searches of `text` and both rebuilding forms with each of `replacements`
// agree between the two handles; `where` names the case in every failure.
inline void compare_handles(const Pair& h, const std::u16string& text, std::mt19937& rng,
                            const std::string& where, int searches,
                            std::initializer_list<std::u16string> replacements) {
    using namespace Vell;
    const wbuffer t = W(text);
    const CRegexText subject(t);
    for (int i = 0; i < searches; ++i) {
        const uint32_t n = rng() % 3, pos = text.empty() ? 0 : rng() % (text.size() + 1);
        const bool notbol = rng() & 1, noteol = rng() & 1, check = rng() & 1, groups = rng() & 1;
        MatchList a, b;
        const bool fa = find_regex(subject, a, h.fast, n, pos, notbol, noteol, check, groups);
        const bool fb = find_regex(subject, b, h.engine, n, pos, notbol, noteol, check, groups);
        ASSERT_EQ(fa, fb) << where << " n=" << n << " pos=" << pos << " notbol=" << notbol
                          << " noteol=" << noteol;
        ASSERT_TRUE(same(a, b)) << where << " n=" << n << " pos=" << pos;
    }
    for (const std::u16string& r : replacements) {
        wbuffer oa, ob;
        const uint32_t ca = regex_replace_all_into(t, oa, h.fast, W(r), false, false, true);
        const uint32_t cb = regex_replace_all_into(t, ob, h.engine, W(r), false, false, true);
        ASSERT_EQ(ca, cb) << where << " expanding, replacement " << shown(r);
        ASSERT_EQ(S(oa), S(ob)) << where << " expanding, replacement " << shown(r);
        wbuffer ia = W(text), ib = W(text);
        ASSERT_EQ(regex_replace_all(ia, h.fast, W(r), false, false, true),
                  regex_replace_all(ib, h.engine, W(r), false, false, true))
            << where << " in place, replacement " << shown(r);
        ASSERT_EQ(S(ia), S(ib)) << where << " in place, replacement " << shown(r);
    }
}
