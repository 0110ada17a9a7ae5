// Pattern compilation (flags, "***" prefixes, escapes, rejected patterns), find_regex and the
// per-thread cache of find_regex_cached.
#include "runtime/thread_exit.h"
#include "search/regex.h"
#include "search/regex_cache.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace Vell;

namespace {

std::u16string repeat(const std::u16string& s, int n) {
    std::u16string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// The four switches as compile_pattern's icase / newline arguments.
struct Mode {
    bool icase, newline;
};
constexpr Mode R{false, true}, RIC{true, true}, RNNL{false, false}, RNNLIC{true, false};

RegexHandle compile(const std::u16string& pattern, Mode m) {
    return compile_pattern(W(pattern), m.icase, m.newline, true, true);
}

// The first match from `pos` as (offset, length), or (npos, 0) when there is none.
std::pair<uint32_t, uint32_t> first(const std::u16string& pattern, Mode m,
                                    const std::u16string& text, uint32_t pos = 0,
                                    bool check_prev = false, uint32_t n = 0) {
    MatchList matches;
    if (!find_regex(W(text), matches, compile(pattern, m), n, pos, false, false, check_prev))
        return {npos, 0};
    return {matches[0].offset, matches[0].length};
}

const std::pair<uint32_t, uint32_t> none{npos, 0};

TEST(CompilePattern, FlagsFromSwitchAndPrefix) {
    struct Case {
        std::u16string pattern;
        Mode mode;
        uint32_t flags;
    } cases[] = {
        {u"abc", R, 193},
        {u"abc", RIC, 201},
        {u"abc", RNNL, 1},
        {u"abc", RNNLIC, 9},
        // a plain advanced or literal expression drops the newline flags
        {u"***:^x", R, 1},
        {u"***:^x", RIC, 9},
        {u"***=a.b", R, 1},
        // embedded options: n, m, w turn them on, p, s off; n is looked for first
        {u"***:(?n)^x", RNNL, 193},
        {u"***:(?m)^x", RNNL, 193},
        {u"***:(?w)^x", RNNLIC, 201},
        {u"***:(?sn)x", RNNL, 193},
        {u"***:(?ns)x", RNNL, 193},
        {u"***:(?ps)x", R, 1},
        {u"***:(?s)x", R, 1},
        {u"***:(?i)x", R, 193},
        {u"***:(?i)x", RNNL, 1},
        // "(?" that opens a group, a lookahead or a comment is no option: the "***" rule holds
        {u"***:(?:a).b", R, 1},
        {u"***:(?:n)x", RIC, 9},
        {u"***:(?=a)a.b", R, 1},
        {u"***:(?!x)...", R, 1},
        {u"***:(?#n)x", R, 1},
    };
    for (const Case& c : cases) {
        RegexHandle h = compile(c.pattern, c.mode);
        ASSERT_TRUE(h) << std::string(c.pattern.begin(), c.pattern.end());
        EXPECT_EQ(h->flags(), c.flags) << std::string(c.pattern.begin(), c.pattern.end());
        EXPECT_EQ(h->newline_sensitive(), (c.flags & 192) != 0);
        EXPECT_EQ(h.use_count(), 1u);
    }
    EXPECT_EQ(compile_flags(false, true, true), 193u);
    EXPECT_EQ(compile_pattern(W(u"a"), false, false, false, false)->flags(), 0u);
}

TEST(CompilePattern, RejectedPatternsGiveTheEmptyHandle) {
    const std::u16string bad[] = {
        u"",
        u"a(b",
        u"***:a)",
        u"a\\",
        u"[a",
        u"a{1000}",
        u"***:(?x",
        u"***:(?q",
        u"***?",
        u"(a{255}){255}",
        // too deep for the parser's stack, capturing and not
        repeat(u"(", 30000) + u"a" + repeat(u")", 30000),
        u"***:" + repeat(u"(?:", 30000) + u"a" + repeat(u")", 30000),
        // within the parser's depth but beyond the engine's own limits
        u"***:" + repeat(u"(?:", 5000) + u"a" + repeat(u")", 5000),
        repeat(u"(", 60000),
    };
    for (const std::u16string& p : bad) {
        for (Mode m : {R, RNNLIC}) {
            RegexHandle h = compile(p, m);
            EXPECT_FALSE(h) << std::string(p.begin(), p.begin() + std::min<size_t>(p.size(), 20));
            MatchList matches{{1, 1}};
            EXPECT_FALSE(find_regex(W(u"a(b)"), matches, h, 0, 0, false, false, false));
            EXPECT_TRUE(matches.empty());
        }
    }
    // Deep but acceptable nesting still compiles.
    EXPECT_TRUE(compile(repeat(u"(", 200) + u"a" + repeat(u")", 200), R));
}

TEST(CompilePattern, RejectedPatternsTellWhy) {
    struct Case {
        std::u16string pattern;
        Mode mode;
        const char* error;
    } cases[] = {
        {u"a(b", R, "parentheses () not balanced"},
        {u"\\d(", RNNLIC, "parentheses () not balanced"},
        {u"a\\", R, "invalid escape \\ sequence"},
        {u"[a", RIC, "brackets [] not balanced"},
        {u"a{1000}", R, "invalid repetition count(s)"},
        {u"*a", RNNL, "quantifier operand invalid"},
        {u"***:(?x", R, "invalid embedded option"},
        {u"***?", R, "invalid regexp (reg version 0.8)"},
        // refused before the engine's parser sees it
        {repeat(u"(", 30000) + u"a" + repeat(u")", 30000), R, "regular expression is too complex"},
        // only opening groups count towards that limit: escaped parentheses are literals
        {repeat(u"\\(", 10001), R, ""},
        {repeat(u"\\\\(", 10001) + repeat(u")", 10001), R, "regular expression is too complex"},
        // patterns that compile leave no error behind
        {u"a(b)c", R, ""},
        {u"***:(?q)a(", RNNL, ""},
        {u"", R, ""},
    };
    for (const Case& c : cases) {
        nbuffer error("stale");
        RegexHandle h =
            compile_pattern(W(c.pattern), c.mode.icase, c.mode.newline, true, true, error);
        const std::string shown = narrow(c.pattern.substr(0, 20));
        EXPECT_EQ(std::string(error.c_str(), error.size()), c.error) << shown;
        EXPECT_EQ(bool(h), *c.error == 0 && !c.pattern.empty()) << shown;
    }
}

TEST(CompilePattern, EscapesAreRewrittenUnlessAdvanced) {
    struct Case {
        std::u16string pattern, text;
        std::pair<uint32_t, uint32_t> match;
    } cases[] = {
        {u"a\\d+b", u"xa12b", {1, 4}},   {u"\\W\\w", u"ab c", {2, 2}},
        {u"\\<x", u"ax _x x", {5, 2}},  // one non-letter character, not a word boundary
        {u"\\\\d", u"d\\d", {1, 2}},    // a doubled backslash stays a literal backslash
        {u"a\\.b", u"axb a.b", {4, 3}}, // unknown escapes reach the engine
        {u"\\S+", u"  ab ", {2, 2}},     {u"\\t", u"a\tb", {1, 1}},
        {u"\\\"", u"a\"b", {1, 1}},      {u"***:\\d+", u"ab12", {2, 2}}, // the engine's own \d
        {u"***:a\\tb", u"a\tb", {0, 3}}, {u"***=a.b", u"axb a.b", {4, 3}},
        {u"***:(?i)AB", u"xab", {1, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first(c.pattern, RNNL, c.text), c.match)
            << std::string(c.pattern.begin(), c.pattern.end());
    // Without the escapes flag a Perl class is the engine's business: ERE does not know \d.
    MatchList matches;
    RegexHandle plain = compile_pattern(W(u"a\\d"), false, false, true, false);
    EXPECT_FALSE(plain && find_regex(W(u"a1"), matches, plain, 0, 0, false, false, false));
}

TEST(FindRegex, LineFeedsAndCase) {
    EXPECT_EQ(first(u"^b", R, u"a\nb"), std::make_pair(2u, 1u));
    EXPECT_EQ(first(u"^b", RNNL, u"a\nb"), none);
    EXPECT_EQ(first(u"a$", R, u"a\nb"), std::make_pair(0u, 1u));
    EXPECT_EQ(first(u"a.b", RNNL, u"a\nb"), std::make_pair(0u, 3u));
    EXPECT_EQ(first(u"a.b", R, u"a\nb"), none);
    EXPECT_EQ(first(u"a[^x]b", R, u"a\nb"), none);
    EXPECT_EQ(first(u"ABC", RIC, u"xabc"), std::make_pair(1u, 3u));
    EXPECT_EQ(first(u"ABC", R, u"xabc"), none);
    // ***: drops the newline flags, (?n) puts them back
    EXPECT_EQ(first(u"***:^x", R, u"a\nx"), none);
    EXPECT_EQ(first(u"***:^x", R, u"xa"), std::make_pair(0u, 1u));
    EXPECT_EQ(first(u"***:(?n)^x", RNNL, u"a\nx"), std::make_pair(2u, 1u));
}

TEST(FindRegex, LineStartOfALaterStart) {
    // check_prev: a start past 0 is a line start only after a line feed, only when nl
    EXPECT_EQ(first(u"^c", R, u"ab\ncd", 3, true), std::make_pair(3u, 1u));
    EXPECT_EQ(first(u"^c", RNNL, u"ab\ncd", 3, true), none);
    EXPECT_EQ(first(u"^b", R, u"abc", 1, true), none);
    EXPECT_EQ(first(u"***:(?n)^c", RNNL, u"ab\ncd", 3, true), std::make_pair(3u, 1u));
    // without it the caller's notbol (false here) decides
    EXPECT_EQ(first(u"^b", R, u"abc", 1, false), std::make_pair(1u, 1u));
    EXPECT_EQ(first(u"^c", RNNL, u"ab\ncd", 3, false), std::make_pair(3u, 1u));
    MatchList matches;
    EXPECT_FALSE(find_regex(W(u"ab"), matches, compile(u"^a", R), 0, 0, true, false, false));
    EXPECT_FALSE(find_regex(W(u"ab"), matches, compile(u"b$", R), 0, 0, false, true, false));
    EXPECT_TRUE(find_regex(W(u"ab\n"), matches, compile(u"b$", R), 0, 0, false, true, false));
}

TEST(FindRegex, NthMatch) {
    MatchList matches;
    ASSERT_TRUE(find_regex(W(u"a1b2c3"), matches, compile(u"[0-9]", R), 2, 0, false, false, false));
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].offset, 5u);
    EXPECT_EQ(matches[0].length, 1u);
    EXPECT_EQ(first(u"[0-9]", R, u"a1b2c3", 0, false, 3), none);
    EXPECT_EQ(first(u"[0-9]", R, u"a1b2c3", 2, false, 1), std::make_pair(5u, 1u));
    // later searches always take the line-start test, whatever check_prev says
    EXPECT_EQ(first(u"^a", R, u"aa\na", 0, false, 1), std::make_pair(3u, 1u));
    EXPECT_EQ(first(u"^a", RNNL, u"aa\na", 0, false, 1), none);
    // empty matches: each position once, and a search never starts at the end
    EXPECT_EQ(first(u"x*", R, u"abc", 0, false, 0), std::make_pair(0u, 0u));
    EXPECT_EQ(first(u"x*", R, u"abc", 0, false, 2), std::make_pair(2u, 0u));
    EXPECT_EQ(first(u"x*", R, u"abc", 0, false, 3), none);
    EXPECT_EQ(first(u"b*", R, u"abbc", 0, false, 1), std::make_pair(1u, 2u));
    EXPECT_EQ(first(u"$", RNNL, u"abc", 0, false, 0), std::make_pair(3u, 0u));
    EXPECT_EQ(first(u"$", RNNL, u"abc", 0, false, 1), none);
    EXPECT_EQ(first(u"a", R, u"abc", 3), none);
    EXPECT_EQ(first(u"x*", R, u"", 0), none);
}

TEST(FindRegex, SubExpressions) {
    MatchList matches;
    ASSERT_TRUE(find_regex(W(u"xa"), matches, compile(u"(a)|(b)", R), 0, 0, false, false, false));
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[1].offset, 1u);
    EXPECT_EQ(matches[1].length, 1u);
    EXPECT_EQ(matches[2].length, 0u);

    // twelve sub-expressions: ten elements, offsets from the start of the whole text
    std::u16string p;
    for (char16_t c = u'a'; c < u'a' + 12; ++c)
        p += std::u16string(u"(") + c + u")";
    RegexHandle h = compile(p, R);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->sub_count(), 12u);
    ASSERT_TRUE(find_regex(W(u"--abcdefghijkl"), matches, h, 0, 1, false, false, false));
    ASSERT_EQ(matches.size(), 10u);
    EXPECT_EQ(matches[0].offset, 2u);
    EXPECT_EQ(matches[0].length, 12u);
    for (uint32_t k = 1; k < 10; ++k) {
        EXPECT_EQ(matches[k].offset, 1 + k);
        EXPECT_EQ(matches[k].length, 1u);
    }

    // whole match only: same range, one element
    ASSERT_TRUE(find_regex(W(u"--abcdefghijkl"), matches, h, 0, 1, false, false, false, false));
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].offset, 2u);
    EXPECT_EQ(matches[0].length, 12u);
}

TEST(FindRegex, UnitsPassUnchanged) {
    // a lone surrogate, a pair and a zero unit in the pattern and the text, one unit each
    const std::u16string text{u'a', 0, u'b', 0xD800, u'c', 0xD83D, 0xDE00, u'd'};
    EXPECT_EQ(first(std::u16string{u'b', 0xD800}, R, text), std::make_pair(2u, 2u));
    EXPECT_EQ(first(std::u16string{0, u'b'}, R, text), std::make_pair(1u, 2u));
    EXPECT_EQ(first(u"c..d", R, text), std::make_pair(4u, 4u));
    EXPECT_EQ(first(std::u16string{u'[', 0xDE00, u']'}, R, text), std::make_pair(6u, 1u));
    EXPECT_EQ(first(std::u16string{0xD83D, 0xDE00}, R, text), std::make_pair(5u, 2u));
}

TEST(FindRegex, OneTextObjectServesManySearches) {
    wbuffer source = W(u"a1b22c333");
    const CRegexText text(source);
    source.at_mut(1) = u'x'; // the engine's copy is not affected
    RegexHandle h = compile(u"[0-9]+", R);
    MatchList matches;
    uint32_t pos = 0;
    std::u16string found;
    while (find_regex(text, matches, h, 0, pos, false, false, false)) {
        found += char16_t(u'0' + matches[0].offset);
        pos = matches[0].offset + matches[0].length;
    }
    EXPECT_EQ(found, u"136");
    EXPECT_EQ(text.size(), 9u);
    EXPECT_EQ(text[1], u'1');
}

TEST(FindRegex, SharedHandles) {
    RegexHandle h = compile(u"b", R);
    RegexHandle copy = h;
    EXPECT_EQ(h.use_count(), 2u);
    h = RegexHandle();
    MatchList matches;
    EXPECT_TRUE(find_regex(W(u"ab"), matches, copy, 0, 0, false, false, false));
    EXPECT_EQ(copy.use_count(), 1u);
}

// --- the per-thread cache ---

bool cached(const std::u16string& text, const std::u16string& pattern, bool icase = false,
            bool newline = true, bool escapes = true, uint32_t pos = 0, MatchList* out = nullptr) {
    MatchList matches;
    bool found = find_regex_cached(W(text), matches, W(pattern), 0, pos, icase, newline, true,
                                   false, false, escapes, true);
    if (out)
        *out = matches;
    return found;
}

TEST(RegexCache, CompilesOnceRecompilesOnChangeAndReleases) {
    release_regex_cache();
    const uint32_t base = IMPL::regex_cache_stats().compiles;
    EXPECT_FALSE(IMPL::regex_cache_stats().entry);

    MatchList matches;
    EXPECT_TRUE(cached(u"xa1", u"a\\d", false, true, true, 0, &matches));
    EXPECT_EQ(matches[0].offset, 1u);
    EXPECT_TRUE(cached(u"a1", u"a\\d"));
    EXPECT_TRUE(IMPL::regex_cache_stats().entry);
    EXPECT_EQ(IMPL::regex_cache_stats().compiles, base + 1);

    EXPECT_TRUE(cached(u"A1", u"a\\d", true)); // ignore case alone recompiles
    EXPECT_EQ(IMPL::regex_cache_stats().compiles, base + 2);
    EXPECT_FALSE(cached(u"a1", u"a\\d", true, true, false)); // escapes off: ERE has no \d
    EXPECT_EQ(IMPL::regex_cache_stats().compiles, base + 3);
    EXPECT_TRUE(cached(u"b", u"b", true, true, false));
    EXPECT_EQ(IMPL::regex_cache_stats().compiles, base + 4);
    // an empty text or a start at the end does not touch the entry
    EXPECT_FALSE(cached(u"", u"c"));
    EXPECT_FALSE(cached(u"c", u"c", true, true, false, 1));
    EXPECT_EQ(IMPL::regex_cache_stats().compiles, base + 4);

    // a failed compile leaves the entry empty: the same pattern is compiled again next time
    EXPECT_FALSE(cached(u"a", u"a("));
    EXPECT_FALSE(cached(u"a", u"a("));
    EXPECT_EQ(IMPL::regex_cache_stats().compiles, base + 6);
    EXPECT_TRUE(IMPL::regex_cache_stats().entry);

    EXPECT_FALSE(cached(u"a", u"")); // release
    EXPECT_FALSE(IMPL::regex_cache_stats().entry);
    EXPECT_FALSE(cached(u"a", u"")); // nothing left to release
    EXPECT_FALSE(IMPL::regex_cache_stats().entry);
    EXPECT_TRUE(cached(u"a", u"a"));
    EXPECT_EQ(IMPL::regex_cache_stats().compiles, base + 7);
    release_regex_cache();
    EXPECT_FALSE(IMPL::regex_cache_stats().entry);
}

TEST(RegexCache, LineStartFollowsOptionsNotFlags) {
    // the flags keep the call's newline (no option scan), the line-start test follows options
    EXPECT_TRUE(cached(u"a\nx", u"^x", false, true, true, 2));
    EXPECT_FALSE(cached(u"a\nx", u"***:^x", false, true, true, 2));
    EXPECT_TRUE(cached(u"a\nx", u"***:(?n)^x", false, false, true, 2));
    EXPECT_FALSE(cached(u"a\nx", u"***:(?s)^x", false, true, true, 2));
    EXPECT_FALSE(cached(u"a\nx", u"***:(?:n)^x", false, true, true, 2));
    // the compile itself used 193 for "***:^x" under newline: ^ after a line feed inside
    EXPECT_TRUE(cached(u"a\nx", u"***:^x", false, true, true, 0));
    release_regex_cache();
}

TEST(RegexCache, NarrowFlavourTakesBytesAsUnits) {
    nrelease_regex_cache();
    const uint32_t base = IMPL::nregex_cache_stats().compiles;
    MatchList matches;
    const nbuffer text("x \xE9\xE9y 12");
    ASSERT_TRUE(find_regex_cached(text, matches, nbuffer("[[:alpha:]]+"), 1, 0, false, true, true,
                                  false, false, true, true));
    EXPECT_EQ(matches[0].offset, 2u); // n = 1 asks for the second match
    EXPECT_EQ(matches[0].length, 3u); // U+00E9 is a letter
    ASSERT_TRUE(find_regex_cached(text, matches, nbuffer("\xE9+y"), 0, 0, false, true, true, false,
                                  false, true, true));
    EXPECT_EQ(matches[0].offset, 2u);
    EXPECT_EQ(matches[0].length, 3u);
    ASSERT_TRUE(find_regex_cached(text, matches, nbuffer("\\d+"), 0, 0, false, true, true, false,
                                  false, true, true));
    EXPECT_EQ(matches[0].offset, 6u);
    EXPECT_EQ(IMPL::nregex_cache_stats().compiles, base + 3);
    EXPECT_TRUE(IMPL::nregex_cache_stats().entry);
    EXPECT_FALSE(IMPL::regex_cache_stats().entry); // the flavours are separate
    nrelease_regex_cache();
    EXPECT_FALSE(IMPL::nregex_cache_stats().entry);
}

TEST(RegexCache, EachThreadHasItsEntryAndFreesItAtExit) {
    release_regex_cache();
    ASSERT_TRUE(cached(u"ab", u"b"));
    bool before = false, after = true, narrow_after = true;
    std::thread worker([&] {
        EXPECT_FALSE(IMPL::regex_cache_stats().entry); // not the main thread's entry
        EXPECT_TRUE(cached(u"ab", u"a"));
        MatchList matches;
        EXPECT_TRUE(find_regex_cached(nbuffer("ab"), matches, nbuffer("a"), 0, 0, false, true, true,
                                      false, false, true, true));
        before = IMPL::regex_cache_stats().entry && IMPL::nregex_cache_stats().entry;
        ThreadExitHook();
        after = IMPL::regex_cache_stats().entry;
        narrow_after = IMPL::nregex_cache_stats().entry;
    });
    worker.join();
    EXPECT_TRUE(before);
    EXPECT_FALSE(after);
    EXPECT_FALSE(narrow_after);
    EXPECT_TRUE(IMPL::regex_cache_stats().entry);
    release_regex_cache();
}

// Untrusted patterns: random text from the syntax characters must compile or be refused, and
// every match found must lie inside the text with its sub-expressions inside the match.
TEST(CompilePattern, RandomPatternsStayInBounds) {
    const char16_t alphabet[] = u"()[]{}*+?|\\^$.:=!-,<>0129abAB\n";
    const wbuffer text = W(u"ab\nAB 0129 (a|b) [x]{2} \\^$ aab\n");
    uint32_t seed = 12345, compiled = 0, found = 0;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 3000; ++i) {
        std::u16string p = i % 4 == 0 ? u"***:" : u"";
        for (uint32_t n = next() % 16; n > 0; --n)
            p += alphabet[next() % (sizeof(alphabet) / sizeof(char16_t) - 1)];
        RegexHandle h = compile(p, i % 3 ? R : RNNLIC);
        if (!h)
            continue;
        ++compiled;
        MatchList m;
        for (uint32_t pos = 0; find_regex(text, m, h, 0, pos, false, false, true); ++found) {
            ASSERT_FALSE(m.empty());
            ASSERT_LE(m[0].offset + m[0].length, text.size()) << narrow(p);
            for (const MatchSpan& s : m) {
                if (s.length) {
                    ASSERT_TRUE(s.offset >= m[0].offset &&
                                s.offset + s.length <= m[0].offset + m[0].length)
                        << narrow(p);
                }
            }
            pos = m[0].offset + std::max<uint32_t>(m[0].length, 1);
        }
    }
    // the generator must reach both outcomes for the test to mean anything
    EXPECT_GT(compiled, 300u);
    EXPECT_GT(found, 300u);
}

} // namespace
