// Choices searched branch by branch against the engine on the whole text: which patterns are
// taken apart, and for those, the same matches, texts and counts in all four modes.
#include "differential.h"
#include "search/choice_branches.h"
#include "search/regex.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Vell;

namespace {

TEST(ChoiceBranches, WhichPatternsAreTakenApart) {
    struct Row {
        const char16_t* pattern;
        std::vector<std::u16string> branches; // empty: not taken apart
    };
    const Row rows[] = {
        {u"[[:digit:]]+|[A-Z]+", {u"[[:digit:]]+", u"[A-Z]+"}},
        {u"a\\|b|[|]c|d", {u"a\\|b", u"[|]c", u"d"}},
        {u"x{2,3}|[]|]y", {u"x{2,3}", u"[]|]y"}},
        {u"ab", {}},
        {u"a||b", {}},
        {u"|a", {}},
        {u"a|", {}},
        {u"^a|b", {}},
        {u"a|b$", {}},
        {u"(a)|b", {}},
        {u"a|[[:<:]]b", {}},
        {u"***:a|b", {}},
        {u"a|\\d", {}}, // escapes are expanded before this parse
        {u"a|[b", {}},
    };
    for (const Row& row : rows) {
        const std::u16string p = row.pattern;
        std::vector<std::u16string> got;
        EXPECT_EQ(IMPL::split_branches(p.data(), uint32_t(p.size()), got), !row.branches.empty())
            << shown(p);
        if (!row.branches.empty()) {
            EXPECT_EQ(got, row.branches) << shown(p);
        }
    }
}

TEST(ChoiceBranches, OnlyChoicesOfOwnMatchersAreSearchedApart) {
    struct Row {
        const char16_t* pattern;
        bool apart;
    };
    const Row rows[] = {
        {u"\\d+|[A-Z]+", true},
        {u"the|[0-9]{2}", true},
        {u"[a-z]{8}|\\s\\d", true},
        {u"x*|y", false},                 // a branch matches the empty text
        {u"a(b)|c", false},               // a group captures
        {u"[ab]{70}|x", false},           // a branch the engine alone searches
        {u"a|b|c|d|e|f|g|h|[ij]", false}, // more branches than are searched apart
    };
    for (const Row& row : rows)
        for (const Mode& m : modes) {
            const RegexHandle h = compile_pattern(W(row.pattern), m.icase, m.newline, true, true);
            ASSERT_TRUE(h) << shown(row.pattern);
            EXPECT_EQ(!h->branches().empty(), row.apart) << shown(row.pattern) << " " << m.name;
        }
}

// Texts of digits, capitals, letters and words the branches below look for, with line feeds.
std::u16string random_text(std::mt19937& rng, size_t most) {
    static const std::u16string pieces[] = {
        u"12", u"7",    u"ABC",    u"Q",      u"the", u"The", u"abc",    u"aaaa", u" ",
        u"\n", u"\r\n", u"\u00e9", u"\u212a", u"THE", u"x1",  u"\u0660", u"ab"};
    std::u16string t;
    for (size_t k = rng() % most; k > 0; --k)
        t += pieces[rng() % std::size(pieces)];
    return t;
}

// Branches of the kinds the own matchers take: literals, runs, classes, bounded repeats.
std::u16string random_choice(std::mt19937& rng) {
    static const std::u16string branches[] = {
        u"[[:digit:]]+", u"[A-Z]+",  u"the",      u"[a-z]{3}", u"a{2,3}",     u"[[:alpha:]]{1,2}",
        u"\\.",          u"ab",      u"abc",      u"T[hH]e",   u"\u00e9+",    u"[^ \\n]{4}",
        u"[0-9]x",       u"x[0-9]+", u"\\s[a-z]", u"b",        u"[[:upper:]]"};
    std::u16string p;
    for (int k = int(rng() % 4) + 2; k > 0; --k)
        p += (p.empty() ? u"" : u"|") + branches[rng() % std::size(branches)];
    return p;
}

TEST(ChoiceBranches, GeneratedChoicesAgreeWithTheEngine) {
    std::mt19937 rng(2525);
    int apart = 0, tried = 0;
    for (int i = 0; i < 150; ++i) {
        const std::u16string p = random_choice(rng);
        for (const Mode& m : modes) {
            const Pair h = compile_both(p, m);
            ASSERT_TRUE(h.engine) << shown(p);
            ASSERT_TRUE(h.engine->branches().empty());
            ++tried;
            apart += !h.fast->branches().empty();
            for (int k = 0; k < 4; ++k) {
                const std::u16string text = random_text(rng, 40);
                compare_handles(h, text, rng,
                                shown(p) + " " + m.name + " on \"" + shown(text) + "\"", 8,
                                {u"<\\0>", u""});
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        }
    }
    // If the choices stopped being taken apart this would compare the engine with itself.
    EXPECT_GT(apart, tried / 2) << apart << " of " << tried;
}

TEST(ChoiceBranches, LeftmostThenLongestAcrossBranches) {
    // Branches that start together, one a prefix of another, in both orders; a branch whose
    // last match lies far behind the others' matches; a long line.
    std::u16string line;
    while (line.size() < 20000)
        line += u"abc ab a 123 ABC12 ";
    std::mt19937 rng(4);
    for (const char16_t* p : {u"ab|ab[c]", u"a[b]c|ab", u"[a-z]+|abc", u"a|[[:alpha:]]{2}",
                              u"Q|[[:digit:]]+", u"[[:digit:]]+|[A-Z]+", u"a{2,}|aaa"})
        for (const Mode& m : modes) {
            const Pair h = compile_both(p, m);
            ASSERT_FALSE(h.fast->branches().empty()) << shown(p) << " " << m.name;
            for (const std::u16string& text :
                 {line, std::u16string(u"aaaa abcab Q\nQ 99ABC"), std::u16string(u"x")})
                compare_handles(h, text, rng, shown(p) + " " + m.name, 20, {u"<\\0>"});
            if (::testing::Test::HasFatalFailure())
                return;
        }
}

} // namespace
