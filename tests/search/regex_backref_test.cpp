// The doubled-run matcher against the engine itself: every search and both rebuilding forms
// must give the same matches, groups, texts and counts with and without it.
#include "differential.h"
#include "search/regex.h"
#include "search/regex_backref.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Vell;

namespace {

// Words that repeat, in several cases and scripts, with units whose lower case is another
// word unit (the Kelvin sign, dotted capital I), digits of other scripts, surrogates.
const std::vector<std::u16string> words = {u"the",
                                           u"The",
                                           u"THE",
                                           u"he",
                                           u"a",
                                           u"A",
                                           u"an",
                                           u"and",
                                           u"x_1",
                                           u"8",
                                           u"88",
                                           u"\u00e9t\u00e9",
                                           u"\u00c9T\u00c9",
                                           u"\u03c3\u03c2",
                                           u"\u03a3\u03a3",
                                           u"k",
                                           u"\u212a",
                                           u"k\u212a",
                                           u"\u212ak",
                                           u"i",
                                           u"I",
                                           u"\u0130",
                                           u"\u0660\u0669",
                                           u"\u4e2d",
                                           u"ab",
                                           u"abab",
                                           u"ba",
                                           u"b",
                                           std::u16string{char16_t(0xd83d), char16_t(0xde00)}};
// The repeated single space is drawn more often than the others. The empty separator joins two
// words into one longer run, so a group may have to start or end inside it.
const std::vector<std::u16string> separators = {u" ",  u" ",      u" ",      u"  ", u"\t",
                                                u"\n", u"\n\n",   u" \n ",   u", ", u".",
                                                u"-",  u"\u00a0", u"\u3000", u"",   u"\r\n"};

// Strings together 0 to 11 pieces, each followed by a separator, so the empty text occurs as well.
std::u16string random_text(std::mt19937& rng) {
    std::u16string t;
    const int n = int(rng() % 12);
    for (int i = 0; i < n; ++i) {
        if (rng() % 32 == 0) {
            // A long run, twice over and cut: the overlap of long runs.
            std::u16string run;
            // 17 to 22 units of only 'a' and 'b', so that parts of the run often repeat within it
            // and several overlaps are possible.
            for (uint32_t k = 0, len = 17 + rng() % 6; k < len; ++k)
                run += char16_t(u'a' + rng() % 2);
            // Cuts up to three units off the front of the first half and off the end of the
            // second. With both at 0 the halves are equal and the whole run is the group;
            // otherwise the matcher must find the longest end of the first half that also begins
            // the second.
            const uint32_t head = rng() % 4, tail = rng() % 4;
            t += run.substr(head) + u" " + run.substr(0, run.size() - tail);
        } else {
            t += words[rng() % words.size()];
        }
        t += separators[rng() % separators.size()];
    }
    return t;
}

// The replacements show the match with its group, the group alone, and nothing, so a wrong group
// is seen in the text even where the match is right. A fatal failure returns only from the helper,
// so callers have to test for it themselves.
void compare(const Pair& h, const std::u16string& text, std::mt19937& rng,
             const std::string& where) {
    compare_handles(h, text, rng, where, 6, {u"<\\0|\\1>", u"\\1", u""});
}

// Compares `texts` random texts for the pattern in every mode where it gets the matcher;
// returns in how many modes it did.
int compare_many(const std::u16string& pattern, std::mt19937& rng, int texts) {
    int taken = 0;
    for (const Mode& m : modes) {
        const Pair h = compile_both(pattern, m);
        // A pattern that the engine rejects must be rejected by the ordinary compilation too, or
        // it would be accepted in one way and not in the other.
        if (!h.engine) {
            EXPECT_FALSE(h.fast) << shown(pattern) << " " << m.name;
            continue;
        }
        // The engine's handle must be without the matcher; otherwise the matcher would be compared
        // with itself.
        EXPECT_EQ(h.engine->backref(), nullptr);
        if (!h.fast->backref())
            continue; // both search with the engine
        // Counts modes, not texts. The callers add these numbers up and demand a minimum, since a
        // matcher that took no pattern at all would otherwise pass unnoticed.
        ++taken;
        for (int i = 0; i < texts; ++i) {
            const std::u16string text = random_text(rng);
            compare(h, text, rng, shown(pattern) + " " + m.name + " on \"" + shown(text) + "\"");
            if (::testing::Test::HasFatalFailure())
                return taken;
        }
    }
    return taken;
}

TEST(BackrefMatcher, TakesOnlyTheDoubledRunShape) {
    // What these have in common: the advanced prefix, perhaps option letters, one group holding a
    // single class (greedy with +, or just one unit), then the copy. Between them may stand
    // separator atoms that need at least one unit each. A word constraint may precede the group,
    // follow it or end the pattern, but only in the fitting direction: \m or \y in front, \M or \y
    // behind.
    const char16_t* taken[] = {u"***:(?n)(\\w+)\\s+\\1",
                               u"***:(\\w+)\\s+\\1",
                               u"***:(?i)(\\w+) \\1",
                               u"***:(?ns)([[:alpha:]]+)[ ,]{1,3}\\1",
                               u"***:([^ ,]+),\\1",
                               u"***:(\\d+)\\D{2,}\\1",
                               u"***:(a+)-\\1",
                               u"***:\\m(\\w+)\\s+\\1\\M",
                               u"***:\\y(\\w+)\\s+\\1",
                               u"***:(\\w+)\\s+\\1\\y",
                               u"***:\\y(\\w+)\\y\\s+\\1\\y",
                               u"***:(\\w)\\1",
                               u"***:(?i)\\m([a-z])\\1\\M",
                               u"***:(\\w+)\\s+\\w+\\s+\\1",
                               u"***:(\\d+)\\D+\\d{2}[^[:digit:]]\\1",
                               u"***:(\\w+) [,.]+\\w+ \\1"};
    // Most rows change one thing in an accepted pattern: the prefix is missing, the separator may
    // be empty (\s*, \s?, {0,2}), a quantifier is lazy, a second group captures, or something
    // follows the copy. Others have neighbouring atoms that can take the same unit, as in
    // (\w+)\w\1, \s+\s+ or a space before \W+, so that where one run ends is no longer given by
    // the text. The separator with nine atoms is refused although its neighbours are disjoint.
    const char16_t* refused[] = {u"(\\w+)\\s+\\1",
                                 u"***=(\\w+)\\s+\\1",
                                 u"***:(\\w+)\\s*\\1",
                                 u"***:(\\w+)\\s?\\1",
                                 u"***:(\\w+)\\m\\s+\\1",
                                 u"***:(\\w+)\\w\\1",
                                 u"***:(\\w+?)\\s+\\1",
                                 u"***:(\\w*)\\s+\\1",
                                 u"***:(\\w+)\\s+?\\1",
                                 u"***:(\\w+)\\s+\\1\\m",
                                 u"***:\\M(\\w+)\\s+\\1",
                                 u"***:(\\w+)(\\s+)\\1",
                                 u"***:(\\w+)\\s+\\1+",
                                 u"***:(?x)(\\w+) \\1",
                                 u"***:(?e)(\\w+) \\1",
                                 u"***:(\\w+)\\s+\\1x",
                                 u"***:(\\w+)\\s{0,2}\\1",
                                 u"***:(.+)\\s+\\1",
                                 u"***:([\\w]+)\\s+\\1",
                                 u"***:(\\w+)[[:space:]a]\\1",
                                 u"***:(\\w)\\1+",
                                 u"***:(\\w)\\1x",
                                 u"***:(\\w)\\M\\1",
                                 u"***:(\\w+)\\s+\\w+\\1",
                                 u"***:(\\w+)\\s+\\s+\\1",
                                 u"***:(\\w+)\\s+\\w*\\s+\\1",
                                 u"***:(\\w+)\\s+\\w+\\s+\\w+\\s+\\w+\\s+\\w+\\s+\\1",
                                 u"***:(\\w+)\\s+(\\w+)\\s+\\1",
                                 u"***:(\\d+)\\D+\\d{2}[^0-9]\\1",
                                 u"***:(\\w+) \\W+\\w \\1"};
    // The decision has to be the same in all four modes, so neither icase nor newline may change
    // whether the shape is recognised.
    for (const Mode& m : modes) {
        for (const char16_t* p : taken) {
            const RegexHandle h = compile_pattern(W(p), m.icase, m.newline, true, true);
            ASSERT_TRUE(h) << shown(p);
            EXPECT_NE(h->backref(), nullptr) << shown(p) << " " << m.name;
            EXPECT_FALSE(h->whole_text()) << shown(p) << " " << m.name;
        }
        for (const char16_t* p : refused) {
            const RegexHandle h = compile_pattern(W(p), m.icase, m.newline, true, true);
            // A null handle passes as well: a row here need not compile in each mode, it just must
            // not get the matcher.
            EXPECT_TRUE(!h || !h->backref()) << shown(p) << " " << m.name;
        }
    }
}

// Expected results are written out by hand and demanded of both handles, so a mistake common to
// the two would show. In "this is isn't" the leftmost start that works is the "is" within "this":
// it is followed by a space and "is", which gives "th<is> isn't". In "a a a a" the second search
// begins after the first "a a", hence two matches and not three.
TEST(BackrefMatcher, FindsTheEnginesMatchesAndGroups) {
    struct Row {
        const char16_t *pattern, *text, *replacement, *result;
        uint32_t count;
    };
    // Leftmost start, then the longest group from it; the copy need not end a word.
    const Row rows[] = {
        {u"***:(?n)(\\w+)\\s+\\1", u"the the cat", u"\\1", u"the cat", 1},
        {u"***:(\\w)\\1", u"book keeper", u"<\\1>", u"b<o>k k<e>per", 2},
        {u"***:(\\w)\\1", u"aaa a  bB", u"<\\0>", u"<aa>a a  bB", 1},
        {u"***:(?i)(\\w)\\1", u"aaA bB", u"<\\0>", u"<aa>A <bB>", 2},
        {u"***:(?n)(\\w+)\\s+\\1", u"this is isn't", u"<\\1>", u"th<is> isn't", 1},
        {u"***:(?n)(\\w+)\\s+\\1", u"ab b", u"<\\0>", u"a<b b>", 1},
        {u"***:(?n)(\\w+)\\s+\\1", u"a a a a", u"<\\1>", u"<a> <a>", 2},
        {u"***:(?n)(\\w+)\\s+\\1", u"go\n\ngo on", u"[\\1]", u"[go] on", 1},
        {u"***:(\\w+) \\1", u"The the", u"X", u"The the", 0},
        {u"***:(?i)(\\w+) \\1", u"The the", u"<\\1>", u"<The>", 1},
        {u"***:(?i)([a-z]+) \\1", u"k \u212a", u"X", u"k \u212a", 0},
        {u"***:(?i)(\\w+) \\1", u"k \u212a", u"X", u"X", 1},
        {u"***:(?i)([a-z]+) \\1", u"kk k\u212a", u"X", u"kX\u212a", 1},
        {u"***:(\\w+)\\s{2}\\1", u"a a  a", u"<\\1>", u"a <a>", 1},
        {u"***:(\\w+)\\s{2}\\1", u"a   a", u"X", u"a   a", 0},
        // A separator of several runs: each takes its whole run, the copy follows the last.
        {u"***:(\\w+)\\s+\\w+\\s+\\1", u"the cat the dog", u"<\\1>", u"<the> dog", 1},
        {u"***:(\\w+)\\s+\\w+\\s+\\1", u"a b a b a b", u"<\\0>", u"<a b a> <b a b>", 2},
        {u"***:(\\w+)\\s+\\w+\\s+\\1", u"xthe cat thex", u"<\\1>", u"x<the>x", 1},
        {u"***:(\\w+)\\s+\\w+\\s+\\1", u"the cat, the", u"X", u"the cat, the", 0},
        {u"***:(\\w+)\\s\\w+\\s{2}\\1", u"a b a b  a", u"<\\0>", u"a b <a b  a>", 1},
        // Word constraints choose among the starts; the search start is a word's start.
        {u"***:\\m(\\w+)\\s+\\1\\M", u"this is is", u"<\\1>", u"this <is>", 1},
        {u"***:\\m(\\w+)\\s+\\1\\M", u"the theory", u"X", u"the theory", 0},
        {u"***:(\\w+)\\s+\\1\\y", u"ab abc b b", u"<\\1>", u"ab abc <b>", 1},
        {u"***:\\y([a-z]+) \\1", u"a1b b", u"<\\1>", u"a1b b", 0},
        {u"***:\\y([a-z]+) \\1", u"a.b b", u"<\\1>", u"a.<b>", 1},
        {u"***:([a-z]+)\\M[^a-z]+\\1", u"ab1 b b", u"<\\1>", u"ab1 <b>", 1},
        // Runs longer than the direct comparison takes.
        {u"***:(\\w+)\\s+\\1", u"zabababababababababab ababababababababababy", u"<\\1>",
         u"z<abababababababababab>y", 1},
        {u"***:(\\w+)\\s+\\1", u"abababababababababa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", u"X",
         u"abababababababababa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 0},
    };
    for (const Row& row : rows)
        for (const bool in_place : {false, true}) {
            // modes[0] respects case, so a row ignores case only through its own (?i).
            const Pair both = compile_both(row.pattern, modes[0]);
            // Without this check a row that fell to the engine would pass and say nothing about
            // the matcher.
            ASSERT_TRUE(both.fast && both.fast->backref()) << shown(row.pattern);
            for (const RegexHandle& h : {both.fast, both.engine}) {
                // Made anew for each run, since the in-place form changes it; the other form
                // leaves it alone and fills out.
                wbuffer text = W(row.text), out;
                const uint32_t count =
                    in_place ? regex_replace_all(text, h, W(row.replacement), false, false, true)
                             : regex_replace_all_into(text, out, h, W(row.replacement), false,
                                                      false, true);
                EXPECT_EQ(count, row.count) << shown(row.pattern) << " on " << shown(row.text);
                EXPECT_EQ(S(in_place ? text : out), std::u16string(row.result))
                    << shown(row.pattern) << " on " << shown(row.text) << " in place " << in_place;
            }
        }
}

// Runs the listed patterns over random texts: different classes on both sides of the gap, option
// letters that contradict each other such as (?ic) and (?ci), word constraints, and single units
// with their copy.
TEST(BackrefMatcher, AgreesWithTheEngineOnListedPatterns) {
    std::mt19937 rng(15);
    const char16_t* patterns[] = {u"***:(?n)(\\w+)\\s+\\1",
                                  u"***:(\\w+)\\s+\\1",
                                  u"***:(?i)(\\w+)\\s+\\1",
                                  u"***:(?c)(\\w+)\\s+\\1",
                                  u"***:(?ic)(\\w+) \\1",
                                  u"***:(?ci)(\\w+) \\1",
                                  u"***:([a-z]+)[[:space:]]+\\1",
                                  u"***:(?w)([^[:space:]]+)\\s{1,2}\\1",
                                  u"***:(?p)([[:alnum:]]+)\\W\\1",
                                  u"***:(\\S+)\\s{2,}\\1",
                                  u"***:([ab]+)[^ab]\\1",
                                  u"***:([[:upper:]]+) \\1",
                                  u"***:(\\d+)\\D+\\1",
                                  u"***:(a+)\\n\\1",
                                  u"***:([^\\n ]+)\\n+\\1",
                                  u"***:\\m(\\w+)\\s+\\1\\M",
                                  u"***:(?i)\\y(\\w+) \\1\\y",
                                  u"***:(\\w+)\\s+\\1\\M",
                                  u"***:\\m([a-z]+)[ ,]+\\1",
                                  u"***:\\y([[:alpha:]]+)\\W\\1\\y",
                                  u"***:\\m(\\S+)\\s+\\1\\M",
                                  u"***:\\y(\\S+)\\y\\s+\\1\\y",
                                  u"***:([a-z]+)\\M[^a-z]\\1",
                                  u"***:(\\w)\\1",
                                  u"***:(?i)(\\w)\\1",
                                  u"***:([[:alpha:]])\\1\\y",
                                  u"***:\\m(\\S)\\1",
                                  u"***:(.)\\1",
                                  u"***:(?n)([^ ])\\1\\M"};
    // Counts pairs of pattern and mode. The 29 patterns could give 116; without the two that may
    // fall to the engine, 27 remain, or 108 in four modes.
    int taken = 0;
    for (const char16_t* p : patterns) {
        taken += compare_many(p, rng, 60);
        // The return inside compare_many ends only that call, so without this check the loop would
        // go on with the next pattern after a fatal failure.
        if (HasFatalFailure())
            return;
    }
    // Each listed pattern is the shape (the bracket with an escape and the dot fall to the
    // engine).
    EXPECT_GE(taken, 4 * 27);
}

// Puts patterns together from parts that do not always fit the shape. Those outside it are
// compiled and then passed over, so they check only that both compilations accept or reject alike.
TEST(BackrefMatcher, AgreesWithTheEngineOnGeneratedPatterns) {
    std::mt19937 rng(1215);
    const char16_t* options[] = {u"", u"(?n)", u"(?i)", u"(?c)", u"(?s)", u"(?w)", u"(?in)"};
    const char16_t* runs[] = {
        u"\\w",  u"\\d", u"[a-z]",        u"[[:alpha:]]", u"[^ ]", u"[[:alnum:]_]", u"a",
        u"[ab]", u"\\S", u"[^[:space:]]", u"[[:upper:]]", u"\\W",  u"[^a]",         u"."};
    const char16_t* gaps[] = {
        u"\\s",          u" ",   u"[ \\t]", u"[[:space:]]", u"\\W",         u"[,.]", u"-",  u"\\n",
        u"[^[:alnum:]]", u"\\t", u"\\D",    u"[^ab]",       u"[[:punct:]]", u"b",    u"\\w"};
    // "+" stands twice to be drawn more often. "*", "?" and "{0,1}" allow an empty separator and
    // "+?" is lazy, so these lead away from the matcher on purpose.
    const char16_t* bounds[] = {u"",    u"+", u"+", u"{2}", u"{1,2}", u"{2,}",
                                u"{1}", u"*", u"?", u"+?",  u"{0,1}"};
    // Half of the draws give no constraint, here and in the next array.
    const char16_t* before[] = {u"", u"", u"\\m", u"\\y"};
    const char16_t* after[] = {u"", u"", u"\\M", u"\\y"};
    int taken = 0;
    for (int i = 0; i < 120; ++i) {
        // Leaves the group open after its class; the branches below close it, either at once for a
        // single unit or after a "+". Each modulus is the length of its array, so an entry added
        // without raising it would not be drawn, and one removed without lowering it could read
        // past the end.
        std::u16string pattern = std::u16string(u"***:") + options[rng() % 7] + before[rng() % 4] +
                                 u"(" + runs[rng() % 14];
        // One pattern in four takes this form, such as (\w)\1, which has no separator at all.
        if (rng() % 4 == 0) // one unit and its copy
            pattern += u")\\1" + std::u16string(after[rng() % 4]);
        else
            pattern += u"+)" + std::u16string(after[rng() % 4]) + gaps[rng() % 15] +
                       bounds[rng() % 11] + u"\\1" + after[rng() % 4];
        taken += compare_many(pattern, rng, 12);
        if (HasFatalFailure())
            return;
    }
    // 120 patterns in four modes give at most 480 pairs, so more than a quarter of them must get
    // the matcher.
    EXPECT_GT(taken, 120); // a good part of them is the shape
}

TEST(BackrefMatcher, AgreesWithTheEngineOnSeparatorsOfSeveralRuns) {
    // The group's run and the separator's atoms alternate, as in a word, spaces, a word,
    // spaces and the copy; the generated texts repeat words two and three apart.
    std::mt19937 rng(2515);
    const char16_t* options[] = {u"", u"(?n)", u"(?i)", u"(?w)"};
    // The chosen class serves both as the group's run and as the runs inside the separator, so the
    // words between the copies are of the same kind as the group.
    const char16_t* runs[] = {u"\\w", u"[a-z]", u"\\S", u"[[:alpha:]]", u"\\d", u"[^ ]"};
    const char16_t* gaps[] = {u"\\s", u" ", u"\\W", u"[ ,.]", u"[^[:alnum:]]", u"\\D", u"\\n"};
    // Only "*" lets an atom be empty and so takes the pattern out of the shape; the others ask for
    // at least one unit.
    const char16_t* bounds[] = {u"", u"+", u"+", u"{1,2}", u"{2,}", u"*"};
    const char16_t* after[] = {u"", u"", u"\\M", u"\\y"};
    int taken = 0;
    for (int i = 0; i < 80; ++i) {
        const std::u16string run = runs[rng() % 6], gap = gaps[rng() % 7];
        std::u16string pattern = std::u16string(u"***:") + options[rng() % 4] + u"(" + run + u"+)";
        // Makes one to three gaps with a run between neighbours; the last pass, k = 0, adds a gap
        // without a run, so the copy follows a gap. Starting from k = 1 with \w, \s and "+"
        // throughout, the pattern is (\w+)\s+\w+\s+\1.
        for (int k = int(rng() % 3); k >= 0; --k)
            pattern += gap + bounds[rng() % 6] + (k ? run + bounds[rng() % 6] : u"");
        taken += compare_many(pattern + u"\\1" + after[rng() % 4], rng, 16);
        if (HasFatalFailure())
            return;
    }
    // At most 80 * 4 = 320 pairs can count, so here too more than a quarter must be taken by the
    // matcher.
    EXPECT_GT(taken, 80);
}

} // namespace
