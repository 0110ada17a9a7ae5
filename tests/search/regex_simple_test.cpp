// The simple matcher against the engine itself: every search and both rebuilding forms must
// give the same matches, groups, texts and counts with and without it.
#include "differential.h"
#include "search/rebuild.h"
#include "search/regex.h"
#include "search/regex_simple.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Vell;

namespace {

// Units where the engine's classes, case variants and line rules differ from the obvious:
// other scripts' digits, the Kelvin sign, title-case letters, line feeds, surrogates.
const std::u16string alphabet = u"tThHeEaAbBxXkK0123456789 \n\r.-[]\\_\u00e9\u00c9\u0660\u0669"
                                u"\uff10\u212a\u01c4\u01c5\u01c6\u03c3\u03c2\u03a3" +
                                std::u16string{char16_t(0xd800), char16_t(0xdc00)};

// Lengths run from 0 to 39, so the empty text comes up too. About one unit in sixteen is drawn
// from the whole 16-bit range instead of the alphabet, which brings in units no list foresaw,
// unpaired surrogates among them.
std::u16string random_text(std::mt19937& rng) {
    std::u16string t(rng() % 40, u'\0');
    for (char16_t& c : t)
        c = rng() % 16 ? alphabet[rng() % alphabet.size()] : char16_t(rng() % 0x10000);
    return t;
}

// Each text gets this many searches and these replacements.
void compare(const Pair& h, const std::u16string& text, std::mt19937& rng,
             const std::string& where) {
    // The first replacement writes out the whole match and two groups, so a wrong group boundary
    // shows in the rebuilt text even where the match itself is right.
    compare_handles(h, text, rng, where, 4, {u"<\\0|\\1|\\2>", u"N", u""});
}

// Fatal assertions here and in the helpers leave only the function they stand in. A caller must
// therefore test HasFatalFailure after each call, or it would go on to the next pattern after a
// failure.
void compare_many(const std::u16string& pattern, std::mt19937& rng, int texts) {
    for (const Mode& m : modes) {
        const Pair h = compile_both(pattern, m);
        ASSERT_TRUE(h.fast && h.engine) << shown(pattern) << " " << m.name;
        // The fast handle must really carry the simple matcher and the engine handle must not.
        // Otherwise both sides would run the same code and agree on anything.
        ASSERT_NE(h.fast->simple(), nullptr) << shown(pattern) << " " << m.name;
        ASSERT_EQ(h.engine->simple(), nullptr);
        for (int i = 0; i < texts; ++i) {
            const std::u16string text = random_text(rng);
            compare(h, text, rng, shown(pattern) + " " + m.name + " on \"" + shown(text) + "\"");
            // Stops at the first text that fails. The qualified name is needed because this is a
            // free function, not a member of the test's class.
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST(SimpleMatcher, TakesOnlyTheSubset) {
    // Plain atoms and nested capturing groups, with a + allowed only on the last atom. Each must
    // be taken in every mode, since case and newline handling may not change what the subset
    // covers.
    const char16_t* taken[] = {u"(th)e",   u"[[:digit:]]+", u"the",    u"((t)h)(e)",
                               u"a\\d+",   u"(x[^a]+)",     u".",      u"\\.\\(\\\\",
                               u"\u00e9+", u"[[:upper:]]",  u"[a-c-]x"};
    // Near misses of the subset: [[:digit:]]+ is taken above, but with an x after it the + is no
    // longer last and the pattern is refused.
    const char16_t* refused[] = {u"^a",      u"a$",      u"a|b",    u"a*",    u"a?",
                                 u"(a)+",    u"a{2}",    u"a+b",    u"a++",   u"()",
                                 u"***:a",   u"***=a",   u"\\w\\m", u"[]a]",  u"[\\]]",
                                 u"[[.a.]]", u"[[=a=]]", u"\\ya",   u"(?:a)", u"\\Q",
                                 u"a\\",     u"*a",      u"a]",     u"a}",    u"[[:digit:]]+x"};
    for (const Mode& m : modes) {
        for (const char16_t* p : taken) {
            const RegexHandle h = compile_pattern(W(p), m.icase, m.newline, true, true);
            ASSERT_TRUE(h) << shown(p);
            EXPECT_NE(h->simple(), nullptr) << shown(p) << " " << m.name;
        }
        for (const char16_t* p : refused) {
            const RegexHandle h = compile_pattern(W(p), m.icase, m.newline, true, true);
            // A null handle passes as well, so a refused pattern need not compile. What matters is
            // that no handle with a simple matcher comes back.
            EXPECT_TRUE(!h || !h->simple()) << shown(p) << " " << m.name;
        }
    }
}

TEST(SimpleMatcher, AgreesWithTheEngineOnATableOfPatterns) {
    // The fixed seed makes each run draw the same texts, so a failure can be repeated.
    std::mt19937 rng(7);
    const char16_t* patterns[] = {u"(th)e",
                                  u"[[:digit:]]+",
                                  u"the",
                                  u"t(h)(e)",
                                  u"((t)h)e",
                                  u"(t)((h)(e))",
                                  u"[[:alpha:]]+",
                                  u"a[0-9]+",
                                  u"(a[^b]+)",
                                  u".+",
                                  u"x.y",
                                  u"\\.",
                                  u"[^[:space:]]+",
                                  u"(e+)",
                                  u"\u00e9+",
                                  u"[[:upper:]][[:lower:]]+",
                                  u"k",
                                  u"\u212a",
                                  u"\u01c5",
                                  u"\u03c3+",
                                  u"[^t]",
                                  u"(((((((((((a)))))))))))",
                                  u"\\d\\D",
                                  u"[[:xdigit:]]+",
                                  u"\\w+",

                                  u"\\-\\[\\]",
                                  u"[.]+"};
    for (const char16_t* p : patterns) {
        compare_many(p, rng, 150);
        if (HasFatalFailure())
            return;
    }
    compare_many(std::u16string(1, char16_t(0xd800)) + u"+", rng, 150); // a lone surrogate
}

// Random patterns of the subset: atoms, plain groups and at most a final +.
std::u16string random_pattern(std::mt19937& rng) {
    // Each entry is a single atom, so a + appended to it repeats the whole entry and nothing
    // before it.
    static const char16_t* atoms[] = {
        u"t",      u"h",      u"e",           u"E",    u"k",           u"0",      u".",
        u"\\.",    u"\\\\",   u"[[:digit:]]", u"[^e]", u"[a-x]",       u"[tT\n]", u"[^[:alnum:]]",
        u"\u00e9", u"\u212a", u"\u0660",      u"\n",   u"[[:space:]]", u"\u01c5"};
    std::u16string p;
    int open = 0;
    const int length = 1 + int(rng() % 5);
    // Decided once for the whole pattern and applied only to the last atom, because a + anywhere
    // else would leave the subset and fail the assertion in compare_many.
    const bool plus = rng() % 2;
    for (int i = 0; i < length; ++i) {
        // An opening parenthesis is directly followed by an atom, so no empty group can arise;
        // "()" is among the refused patterns.
        if (rng() % 4 == 0) {
            p += u'(';
            ++open;
        }
        p += atoms[rng() % std::size(atoms)];
        if (plus && i + 1 == length)
            p += u'+';
        if (open && rng() % 3 == 0) {
            p += u')';
            --open;
        }
    }
    // Closes the groups still open. With two atoms, a group opened before the first and a final +,
    // the loop leaves "(th+" with one group open, and this makes it "(th+)". Only closing
    // parentheses can follow the +.
    p.append(size_t(open), u')');
    return p;
}

TEST(SimpleMatcher, AgreesWithTheEngineOnRandomPatterns) {
    std::mt19937 rng(11);
    for (int i = 0; i < 120; ++i) {
        compare_many(random_pattern(rng), rng, 40);
        if (HasFatalFailure())
            return;
    }
}

// Long texts take the vector scan, with candidates straddling its blocks and the tail.
TEST(SimpleMatcher, AgreesOnLongTexts) {
    std::mt19937 rng(5);
    for (const char16_t* p : {u"(th)e", u"th", u"t", u"[[:digit:]]+", u"(T)h"})
        for (const Mode& m : modes) {
            const Pair h = compile_both(p, m);
            for (int i = 0; i < 20; ++i) {
                // Runs of 0 to 11 spaces between copies of the9TH shift the candidates to changing
                // offsets, and empty runs put copies side by side.
                std::u16string text;
                while (text.size() < 300)
                    text += rng() % 3 ? std::u16string(rng() % 12, u' ') : u"the9TH";
                // Cutting 0 to 7 units varies the length of the tail and may end the text inside a
                // candidate. The loop above guarantees at least 300 units, so the subtraction
                // cannot wrap.
                text.resize(text.size() - rng() % 8);
                compare(h, text, rng, shown(p) + " " + m.name + " long text " + std::to_string(i));
                if (HasFatalFailure())
                    return;
            }
        }
}

// The units the engine takes for `atom` in mode `m`, one flag per unit value.
std::vector<bool> members(const std::u16string& atom, const Mode& m) {
    // Each unit value stands at the offset equal to itself, so match offsets can be read directly
    // as unit values.
    std::u16string every(0x10000, u'\0');
    for (uint32_t v = 0; v < every.size(); ++v)
        every[v] = char16_t(v);
    // Uses the engine alone, so that the membership table does not depend on the matcher under
    // test. The + gathers neighbouring members into one match, which saves a search per unit.
    const RegexHandle h =
        IMPL::compile_pattern_engine_only(W(u"(" + atom + u")+"), m.icase, m.newline, true, true);
    std::vector<bool> in(every.size(), false);
    const wbuffer t = W(every);
    const CRegexText subject(t);
    MatchList found;
    // Each search resumes at the end of the last match. For ASCII digits the match has offset 48
    // and length 10, so flags 48 to 57 are set and pos becomes 58. The + rules out empty matches,
    // so pos always advances.
    for (uint32_t pos = 0;
         pos < every.size() && find_regex(subject, found, h, 0, pos, false, false, false, false);
         pos = found[0].offset + found[0].length)
        for (uint32_t v = found[0].offset; v < found[0].offset + found[0].length; ++v)
            in[v] = true;
    return in;
}

// The scans take eight units at a time through ranges that cover a class or lie inside it, so
// members sit at every offset from a block's start, at the text's end, in runs across blocks,
// and beside every edge of the class (its first unit above ASCII, the gaps between its ranges).
TEST(SimpleMatcher, AgreesAtTheEdgesOfClasses) {
    std::mt19937 rng(13);
    struct Row {
        const char16_t* pattern;
        const char16_t* atom; // the atom the scans are built from
    };
    const Row rows[] = {{u"[[:digit:]]+", u"[[:digit:]]"},
                        {u"[[:digit:]]", u"[[:digit:]]"},
                        {u"[[:digit:]]x", u"[[:digit:]]"},
                        {u"x[[:digit:]]+", u"[[:digit:]]"},
                        {u"\\d\\d+", u"\\d"},
                        {u"([[:alpha:]])[[:digit:]]", u"[[:alpha:]]"},
                        {u"[[:alpha:]]+", u"[[:alpha:]]"},
                        {u"\\w+", u"\\w"},
                        {u"[^[:space:]]+", u"[^[:space:]]"},
                        {u"[[:space:]]+", u"[[:space:]]"},
                        {u".+", u"."},
                        {u"[[:upper:]]+", u"[[:upper:]]"},
                        {u"[^a-z]+", u"[^a-z]"},
                        {u"[[:xdigit:]]+", u"[[:xdigit:]]"},
                        {u"k+", u"k"},
                        {u"\u0660+", u"\u0660"}};
    for (const Row& row : rows)
        for (const Mode& m : modes) {
            const Pair h = compile_both(row.pattern, m);
            ASSERT_TRUE(h.fast && h.engine) << shown(row.pattern) << " " << m.name;
            ASSERT_NE(h.fast->simple(), nullptr) << shown(row.pattern) << " " << m.name;
            // Computed anew for each mode, since the mode changes membership: k also takes K when
            // case is ignored.
            const std::vector<bool> in = members(row.atom, m);
            // Starting with x keeps this list from being empty, which the modulo in any() relies
            // on. In a class such as [[:alpha:]] x is itself a member; that does no harm to the
            // check, because the lists only steer the mix and the two handles are compared with
            // each other.
            std::u16string inside, outside = u"x";
            // The tests for v == 0 and for the last value come first, so neither neighbour is read
            // out of range. For the run 48 to 57, units 48 and 57 go inside, 47 and 58 outside. A
            // one-unit gap between two runs is added from both sides, which merely makes it
            // likelier to be drawn.
            for (uint32_t v = 0; v < in.size(); ++v)
                // The first and last unit of each run of members and the units beside them.
                if (in[v] && (v == 0 || !in[v - 1] || v + 1 == in.size() || !in[v + 1])) {
                    inside += char16_t(v);
                    if (v > 0 && !in[v - 1])
                        outside += char16_t(v - 1);
                    if (v + 1 < in.size() && !in[v + 1])
                        outside += char16_t(v + 1);
                }
            // An empty list would make any() take a remainder by zero.
            ASSERT_FALSE(inside.empty()) << shown(row.atom) << " " << m.name;
            // These units are sorted by the table, not by assumption, as the same unit is a member
            // in one row and an outsider in another.
            for (const char16_t u : {u'x', u'0', u'\u0660', u'\u06f9', u'\uff10', u'\uff19'})
                (in[u] ? inside : outside) += u;
            const auto any = [&](const std::u16string& from) { return from[rng() % from.size()]; };
            const std::string where = shown(row.pattern) + " " + m.name;
            // Sizes up to 26 give three blocks of eight and a tail of two, so the member meets
            // each offset in a block, the tail and the very last unit.
            for (uint32_t size = 1; size <= 26; ++size)
                for (uint32_t at = 0; at < size; ++at) {
                    // One member at `at`, then a run of them from `at`, among outsiders.
                    std::u16string text(size, u'\0');
                    for (char16_t& c : text)
                        c = any(outside);
                    text[at] = any(inside);
                    compare(h, text, rng, where + " one at " + std::to_string(at));
                    // The bound is drawn again on each pass. The first pass always runs and the
                    // thirteenth never can, so a run has 1 to 12 units unless the text ends first,
                    // and the longer ones cross a block boundary.
                    for (uint32_t k = at; k < size && k < at + 1 + rng() % 12; ++k)
                        text[k] = any(inside);
                    compare(h, text, rng, where + " run from " + std::to_string(at));
                    if (HasFatalFailure())
                        return;
                }
            // Two units in three come from the members here, which gives many short runs per text
            // instead of the single one above.
            for (int i = 0; i < 60; ++i) {
                std::u16string text(40 + rng() % 60, u'\0');
                for (char16_t& c : text)
                    c = rng() % 3 ? any(inside) : any(outside);
                compare(h, text, rng, where + " mixed \"" + shown(text) + "\"");
                if (HasFatalFailure())
                    return;
            }
        }
}

} // namespace
