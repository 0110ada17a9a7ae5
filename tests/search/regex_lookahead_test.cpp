// The run-and-lookahead matcher against the engine itself: every search and both rebuilding
// forms must give the same matches, texts and counts with and without it.
#include "differential.h"
#include "search/regex.h"
#include "search/regex_lookahead.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace Vell;

namespace {

// Words that hold the looked-at literals, whole, cut, doubled, in other cases, at word ends
// and inside, with units of other scripts and separators between them.
std::u16string random_text(std::mt19937& rng) {
    static const std::u16string words[] = {
        u"sing",       u"singing", u"ing",  u"ingot",  u"SING", u"in", u"ng",
        u"thing",      u"x_ing",   u"ab",   u"abab",   u"b",    u"12", u"\u00e9ing",
        u"k\u212aing", u"a-b",     u"ingi", u"inging", u"ab\b"};
    static const std::u16string gaps[] = {u" ", u"", u"\n", u", ", u".", u"\t", u"\u00a0"};
    std::u16string t;
    for (int k = int(rng() % 10); k > 0; --k)
        t += words[rng() % (sizeof words / sizeof words[0])] + gaps[rng() % 7];
    return t;
}

// Compares the pattern in every mode; returns in how many the matcher took it.
int compare_many(const std::u16string& pattern, std::mt19937& rng, int texts) {
    int taken = 0;
    for (const Mode& m : modes) {
        const Pair h = compile_both(pattern, m);
        if (!h.engine) {
            EXPECT_FALSE(h.fast) << shown(pattern) << " " << m.name;
            continue;
        }
        if (!h.fast->lookahead())
            continue;
        ++taken;
        EXPECT_FALSE(h.fast->whole_text());
        for (int i = 0; i < texts; ++i) {
            const std::u16string text = random_text(rng);
            compare_handles(h, text, rng,
                            shown(pattern) + " " + m.name + " on \"" + shown(text) + "\"", 6,
                            {u"<\\0>", u""});
            if (::testing::Test::HasFatalFailure())
                return taken;
        }
    }
    return taken;
}

TEST(LookaheadMatcher, TakesOnlyTheRunAndLookaheadShape) {
    for (const char16_t* p :
         {u"***:\\w+(?=ing)", u"***:(?n)[a-z]+(?=in)", u"***:\\S+(?=, )", u"***:\\w+(?!ing)",
          u"***:\\w+(?!ing)\\y", u"***:[a-z]+(?=in)\\M", u"***:\\w+(?!ing)\\b"}) {
        const RegexHandle h = compile_pattern(W(p), false, true, true, true);
        ASSERT_TRUE(h) << shown(p);
        EXPECT_NE(h->lookahead(), nullptr) << shown(p);
    }
    // Other quantifiers, classes inside the lookahead, groups, case ignored, other units or
    // two constraints after it, a backspace the run could take.
    for (const char16_t* p :
         {u"***:\\w*(?=ing)", u"***:\\w+?(?=ing)", u"***:\\w+(?=i.g)", u"***:\\w+(?!i.g)",
          u"***:(\\w+)(?=ing)", u"***:\\w+(?=ing)x", u"***:(?i)\\w+(?=ing)", u"\\w+(?=ing)",
          u"***:\\w+(?!ing)\\y\\y", u"***:\\w+(?!ing)(?=a)", u"***:[^ ]+(?!ing)\\b",
          u"***:\\w+(?!ing)\\B"}) {
        const RegexHandle h = compile_pattern(W(p), false, true, true, true);
        EXPECT_TRUE(!h || !h->lookahead()) << shown(p);
    }
    const RegexHandle folded = compile_pattern(W(u"***:\\w+(?=ing)"), true, true, true, true);
    EXPECT_EQ(folded->lookahead(), nullptr);
}

TEST(LookaheadMatcher, FindsTheEnginesMatches) {
    const Pair h = compile_both(u"***:\\w+(?=ing)", modes[0]);
    ASSERT_TRUE(h.fast->lookahead());
    wbuffer out;
    // The longest run up to the last literal inside it, the run's start even when the search
    // begins inside it, nothing where the literal starts the run.
    EXPECT_EQ(regex_replace_all_into(W(u"singing ing things ringing."), out, h.fast, W(u"<\\0>"),
                                     false, false, true),
              3u);
    EXPECT_EQ(S(out), u"<sing>ing ing <th>ings <ring>ing.");
}

TEST(LookaheadMatcher, AgreesWithTheEngine) {
    std::mt19937 rng(25);
    const char16_t* atoms[] = {u"\\w",  u"[a-z]", u"[^ ]", u"\\S",  u"[[:alpha:]]",
                               u"[^g]", u"\\d",   u"i",    u"[ing]"};
    const char16_t* aheads[] = {u"ing", u"in", u"g", u"ng ", u" ", u"ingi", u", ", u"\u00e9"};
    const char16_t* options[] = {u"", u"(?n)", u"(?s)"};
    int taken = 0;
    for (const char16_t* atom : atoms)
        for (const char16_t* ahead : aheads) {
            taken += compare_many(std::u16string(u"***:") + options[rng() % 3] + atom + u"+(?=" +
                                      ahead + u")",
                                  rng, 30);
            if (HasFatalFailure())
                return;
        }
    // Taken in the two modes that keep case, for every pattern.
    EXPECT_EQ(taken, 2 * 9 * 8);
}

TEST(LookaheadMatcher, AgreesWithTheEngineAgainstALiteralAndBeforeAConstraint) {
    std::mt19937 rng(2525);
    const char16_t* atoms[] = {u"\\w", u"[a-z]", u"\\S", u"[^g]", u"\\d", u"i", u"[ing]"};
    const char16_t* aheads[] = {u"ing", u"in", u"g", u" ", u"ingi", u"\u00e9"};
    const char16_t* looks[] = {u"(?=", u"(?!", u"(?!"};
    const char16_t* after[] = {u"", u"\\y", u"\\Y", u"\\m", u"\\M", u"\\b"};
    int taken = 0;
    for (int i = 0; i < 120; ++i) {
        taken +=
            compare_many(std::u16string(u"***:") + (rng() % 3 ? u"" : u"(?n)") + atoms[rng() % 7] +
                             u"+" + looks[rng() % 3] + aheads[rng() % 6] + u")" + after[rng() % 6],
                         rng, 20);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(taken, 2 * 110);
}

} // namespace
