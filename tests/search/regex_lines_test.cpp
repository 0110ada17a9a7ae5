// Line windows and the choice of literals against the engine on the whole text: every search
// and both rebuilding forms must give the same matches, groups, texts and counts with and
// without them, in all four modes, for listed and generated patterns.
#include "differential.h"
#include "search/rebuild.h"
#include "search/regex.h"
#include "search/regex_lines.h"
#include "search/regex_sequence.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Vell;

namespace {

// Pieces of the patterns below, line feeds everywhere, case variants (the Kelvin sign, title
// case), word and non-word units at line ends.
const std::u16string alphabet = u"theTHEingINGabAB@.com_ 123Qq\n\n\n\r\t#-x"
                                u"\u00e9\u00c9\u212a\u01c5\u0660";

std::u16string random_text(std::mt19937& rng, size_t most) {
    std::u16string t(rng() % most, u'\0');
    for (char16_t& c : t)
        c = rng() % 24 ? alphabet[rng() % alphabet.size()] : char16_t(rng() % 0x10000);
    // Whole words of the patterns now and then, so that matches are frequent.
    static const std::u16string words[] = {u"the", u"ing", u"foo", u"com", u"copy", u"QZX"};
    for (int k = int(rng() % 4); k > 0 && !t.empty(); --k) {
        const std::u16string& w = words[rng() % 6];
        t.insert(rng() % t.size(), w);
    }
    return t;
}

// Each text gets this many searches and these replacements.
void compare(const Pair& h, const std::u16string& text, std::mt19937& rng,
             const std::string& where) {
    compare_handles(h, text, rng, where, 6, {u"<\\0|\\1|\\2>", u"N", u"", u"\\n"});
}

// Compares on many texts; returns in how many modes the pattern got line windows.
int compare_many(const std::u16string& pattern, std::mt19937& rng, int texts, size_t most = 60) {
    int planned = 0;
    for (const Mode& m : modes) {
        const Pair h = compile_both(pattern, m);
        if (!h.engine) {
            EXPECT_FALSE(h.fast) << shown(pattern) << " " << m.name;
            continue;
        }
        EXPECT_EQ(h.engine->lines(), nullptr);
        planned += h.fast->lines() != nullptr;
        for (int i = 0; i < texts; ++i) {
            const std::u16string text = random_text(rng, most);
            compare(h, text, rng, shown(pattern) + " " + m.name + " on \"" + shown(text) + "\"");
            if (::testing::Test::HasFatalFailure())
                return planned;
        }
    }
    return planned;
}

// In how many modes the pattern gets line windows (or, with `gate`, only the literal gate).
int planned_modes(const std::u16string& pattern, bool gate = false) {
    int planned = 0;
    for (const Mode& m : modes) {
        const RegexHandle h = compile_pattern(W(pattern), m.icase, m.newline, true, true);
        planned += h && h->lines() != nullptr && h->lines()->windows() != gate;
    }
    return planned;
}

TEST(LineWindows, WindowsOnlyWhereNoMatchCanHoldALineFeed) {
    // Every mode: no atom can match a line feed in any of them.
    for (const char16_t* p :
         {u"\\w+@\\w+\\.com", u"\\d{3}QZX", u"\\w+ing", u"foo|bar|baz", u"copy|notice|source",
          u"***:(?n)\\ythe\\y", u"***:\\mthe\\M", u"***:(\\w+)-\\1x", u"^the", u"ing$", u"a(b|c)d",
          u"t[[:alpha:]]*e", u"***:(th)e+?x", u"[^\\n]*ing", u"***=ab", u"(?:ab)"})
        if (std::u16string(p).starts_with(u"***=") || std::u16string(p).starts_with(u"(?:"))
            EXPECT_EQ(planned_modes(p), 0) << shown(p);
        else
            EXPECT_EQ(planned_modes(p), 4) << shown(p);
    // A dot and a negated bracket stop at line feeds only in the newline-sensitive modes.
    for (const char16_t* p : {u"x.*the", u"[^a]+com"})
        EXPECT_EQ(planned_modes(p), 2) << shown(p);
    // A class with the line feed: no windows, but the literal still gates the engine.
    for (const char16_t* p : {u"^\\s*#.*$", u"***:(?s)x.*the", u"(a|\\s)+\\.com"}) {
        EXPECT_EQ(planned_modes(p), 0) << shown(p);
        EXPECT_EQ(planned_modes(p, true), 4) << shown(p);
    }
    // A line feed itself, no literal, or syntax the parse leaves to the engine: nothing.
    for (const char16_t* p :
         {u"(\\w+)\\s+\\1", u"a\\nb", u"[[:digit:]]+x*", u"\\w+", u"a|b*", u"***:(?x)a b",
          u"***:(?i)abc", u"***:a(?=b)", u"***:\\Aab", u"a{2,1}", u"(a|\\s)+"}) {
        EXPECT_EQ(planned_modes(p), 0) << shown(p);
        EXPECT_EQ(planned_modes(p, true), 0) << shown(p);
    }
}

TEST(LineWindows, ListedPatternsAgreeWithTheEngine) {
    std::mt19937 rng(15);
    for (const char16_t* p : {u"\\w+@\\w+\\.com",
                              u"\\d{3}QZX",
                              u"\\w+ing",
                              u"[^\\n]*ing",
                              u"foo|bar|baz",
                              u"copy|notice|source",
                              u"***:(?n)\\ythe\\y",
                              u"***:\\mthe\\M",
                              u"***:\\Ythe",
                              u"***:(?p)^the$",
                              u"***:(?w)the$",
                              u"***:(?s)the",
                              u"(\\w+)-\\1x",
                              u"^the",
                              u"ing$",
                              u"^ing$",
                              u"^(t)h(e)?$|ing",
                              u"a(b|c)d",
                              u"t[[:alpha:]]*e",
                              u"***:(th)e+?x",
                              u"the|th|t",
                              u"t|th|the",
                              u"ab|abab",
                              u"th(e|ing)",
                              u"(?:x)?the",
                              u"x*the",
                              u"\u212a|k",
                              u"\u01c5|\u00e9",
                              u"\\.com|\\.",
                              u"[[:<:]]the",
                              u"the[[:>:]]",
                              u"e{2}",
                              u"(e){1,2}ing",
                              u"x.*the",
                              u"[^a]+com",
                              u"ing\\>",
                              u"\\<the",
                              u"^\\s*#.*$",
                              u"\\s+the",
                              u"***:(?s)x.*the",
                              u"(a|\\s)+\\.com"})
        compare_many(p, rng, 40);
}

// Random patterns from the pieces the parse knows, with and without the advanced prefix.
std::u16string random_pattern(std::mt19937& rng, int depth, bool advanced, int& groups) {
    static const std::u16string atoms[] = {
        u"t",   u"h",   u"e",   u"ing", u"a",           u"B", u".", u"[ab]",   u"[^a]",  u"\\w",
        u"\\d", u"\\s", u"\\.", u"@",   u"[[:alpha:]]", u"^", u"$", u"\u00e9", u"\u212a"};
    static const std::u16string advanced_atoms[] = {u"\\y", u"\\m", u"\\M", u"\\Y", u"\\1"};
    static const std::u16string quantifiers[] = {u"",  u"",    u"",      u"*",   u"+",
                                                 u"?", u"{2}", u"{1,3}", u"{0,}"};
    std::u16string out;
    const int branches = rng() % 4 == 0 ? 2 : 1;
    for (int b = 0; b < branches; ++b) {
        if (b)
            out += u'|';
        for (int k = int(rng() % 4) + 1; k > 0; --k) {
            std::u16string atom;
            if (depth < 2 && rng() % 6 == 0) {
                const bool capture = !advanced || rng() & 1;
                groups += capture;
                atom = (capture ? u"(" : u"(?:") +
                       random_pattern(rng, depth + 1, advanced, groups) + u")";
            } else if (advanced && rng() % 5 == 0) {
                atom = advanced_atoms[rng() % 5];
                if (atom == u"\\1" && groups == 0)
                    atom = u"e";
            } else {
                atom = atoms[rng() % (sizeof atoms / sizeof atoms[0])];
            }
            const bool constraint = atom == u"^" || atom == u"$" || atom == u"\\y" ||
                                    atom == u"\\m" || atom == u"\\M" || atom == u"\\Y";
            out += atom;
            if (!constraint)
                out += quantifiers[rng() % 9];
        }
    }
    return out;
}

TEST(LineWindows, GeneratedPatternsAgreeWithTheEngine) {
    std::mt19937 rng(2026);
    int planned = 0;
    for (int i = 0; i < 300; ++i) {
        const bool advanced = rng() % 3 == 0;
        int groups = 0;
        std::u16string p = random_pattern(rng, 0, advanced, groups);
        if (advanced)
            p = (rng() & 1 ? u"***:(?n)" : u"***:") + p;
        planned += compare_many(p, rng, 12);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // The generator is meant to reach the windows often; if the parse stopped taking its
    // patterns this test would compare the engine with itself.
    EXPECT_GT(planned, 300);
}

TEST(LineWindows, LongTextsWithSparseCandidates) {
    // Long stretches without a candidate, the needle at the very start and end, and line
    // feeds right beside it.
    std::mt19937 rng(7);
    for (const char16_t* p : {u"\\w+ing", u"copy|notice", u"***:(?n)\\ythe\\y", u"^the$"}) {
        for (const Mode& m : modes) {
            const Pair h = compile_both(p, m);
            ASSERT_NE(h.fast->lines(), nullptr) << shown(p) << " " << m.name;
            for (const std::u16string& text :
                 {std::u16string(u"the\n") + std::u16string(500, u'x') + u"\nsing the",
                  std::u16string(u"ing"), std::u16string(u"\nthe\n"),
                  std::u16string(1000, u'a') + u"notice\n\ncopy" + std::u16string(9, u'b'),
                  std::u16string(u"THE\ncopy\nNOTICE\nthe")})
                compare(h, text, rng, shown(p) + std::string(" ") + m.name);
        }
    }
}

TEST(LineWindows, LiteralScanFindsEveryStart) {
    const RegexHandle h = compile_pattern(W(u"\\w+ing"), false, true, true, true);
    ASSERT_NE(h->lines(), nullptr);
    std::u16string t(100, u'x');
    for (uint32_t at : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 50u, 97u}) {
        std::u16string s = t;
        s.replace(at, 3, u"ing");
        EXPECT_EQ(h->lines()->FindLiteral(s.data(), uint32_t(s.size()), 0), at);
        EXPECT_EQ(h->lines()->FindLiteral(s.data(), uint32_t(s.size()), at + 1), npos);
    }
    EXPECT_EQ(h->lines()->FindLiteral(u"in", 2, 0), npos);
    // Choices: scanned by nibbles when every end unit is below 0xFF, else unit by unit; units
    // whose low byte is a needle's (U+0161, U+8061) must not be taken for it.
    for (const char16_t* p : {u"ab|cd|eb", u"ab|c\u0100"}) {
        const RegexHandle choice = compile_pattern(W(p), false, true, true, true);
        ASSERT_NE(choice->lines(), nullptr);
        std::u16string filler;
        for (int k = 0; k < 100; ++k)
            filler += k % 3 ? u'\u0161' : char16_t(0x8061 + k % 2);
        for (uint32_t at = 0; at + 2 <= filler.size(); ++at) {
            std::u16string s = filler;
            s.replace(at, 2, u"cd");
            if (std::u16string(p).find(u"cd") == std::u16string::npos)
                s.replace(at, 2, u"ab");
            EXPECT_EQ(choice->lines()->FindLiteral(s.data(), uint32_t(s.size()), 0), at) << at;
            EXPECT_EQ(choice->lines()->FindLiteral(s.data(), uint32_t(s.size()), at + 1), npos);
        }
    }
}

TEST(LineWindows, ChoiceOfLiteralsTakesTheLongestAtTheLeftmostStart) {
    const RegexHandle h = compile_pattern(W(u"ab|abcd|bc"), false, true, true, true);
    ASSERT_NE(h->lines(), nullptr);
    EXPECT_TRUE(h->lines()->literal_choice());
    wbuffer out;
    EXPECT_EQ(regex_replace_all_into(W(u"xabcd abc bc"), out, h, W(u"<\\0>"), false, false, true),
              3u);
    EXPECT_EQ(S(out), u"x<abcd> <ab>c <bc>");
    const RegexHandle grouped = compile_pattern(W(u"(ab)|cd"), false, true, true, true);
    ASSERT_NE(grouped->lines(), nullptr);
    EXPECT_FALSE(grouped->lines()->literal_choice());
}

// Choices of more words than the unit scans take: words from a few units, so that one is
// often a prefix of another or overlaps it, with letters whose cases the engine pairs in
// unusual ways (the Kelvin sign, the long s, title case).
std::u16string random_word(std::mt19937& rng) {
    static const std::u16string units = u"abcABC\u212a\u017fsSk\u01c5\u01c6\u00e9";
    std::u16string w(rng() % 4 + 1, u'\0');
    for (char16_t& c : w)
        c = units[rng() % (rng() % 3 ? 3 : units.size())];
    return w;
}

TEST(NeedleSets, ManyWordChoicesAgreeWithTheEngine) {
    std::mt19937 rng(25);
    // Other branches: those without anchors or groups are searched apart from the words.
    static const std::u16string others[] = {u"\\d+x",   u"b[a-c]*", u"^ab",    u"c$",
                                            u"(ab|c)a", u"[ab]+c",  u"s*|a.b", u"k{2}"};
    int sets = 0, splits = 0;
    for (int i = 0; i < 120; ++i) {
        std::u16string p;
        const int words = 9 + int(rng() % 40);
        for (int k = 0; k < words; ++k)
            p += (k ? u"|" : u"") + random_word(rng);
        if (i % 3 == 0)
            p += u"|" + others[rng() % 8];
        for (const Mode& m : modes) {
            const Pair h = compile_both(p, m);
            ASSERT_TRUE(h.engine && h.fast) << shown(p);
            sets += h.fast->lines() && h.fast->lines()->needles().size() > 8;
            splits += h.fast->others() != nullptr;
            for (int t = 0; t < 8; ++t) {
                std::u16string text;
                for (int k = int(rng() % 12); k > 0; --k)
                    text += random_word(rng) + (rng() % 4 ? u"" : rng() & 1 ? u" " : u"\n");
                compare_handles(h, text, rng,
                                shown(p) + " " + m.name + " on \"" + shown(text) + "\"", 4,
                                {u"<\\0>"});
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        }
    }
    // Most of them must reach the set, or the engine is compared with itself.
    EXPECT_GT(sets, 240);
    EXPECT_GT(splits, 20);
}

// The leftmost start, then the longest word there, by trying every word at every start.
std::u16string replaced_by_hand(const std::u16string& text,
                                const std::vector<std::u16string>& words) {
    std::u16string out;
    for (size_t p = 0; p < text.size();) {
        size_t longest = 0;
        for (const std::u16string& w : words)
            if (w.size() > longest && text.compare(p, w.size(), w) == 0)
                longest = w.size();
        out += longest ? u"<" + text.substr(p, longest) + u">" : text.substr(p, 1);
        p += longest ? longest : 1;
    }
    return out;
}

TEST(NeedleSets, ChoicesTooLargeForTheEngineStillMatch) {
    // The engine refuses a choice of this many words as too complex; matched alone it is
    // taken, longest word first at the leftmost start.
    std::mt19937 rng(10000);
    std::vector<std::u16string> words;
    std::u16string p, text;
    auto word = [&](size_t shortest, size_t longest, char16_t letters) {
        std::u16string w(shortest + rng() % (longest - shortest + 1), u'\0');
        for (char16_t& c : w)
            c = char16_t(u'a' + rng() % letters);
        return w;
    };
    for (int k = 0; k < 10000; ++k) {
        // Short words of few letters are prefixes of many others.
        words.push_back(k % 10 ? word(8, 12, 26) : word(1, 3, 4));
        p += (k ? u"|" : u"") + words.back();
    }
    for (int k = 0; k < 600; ++k)
        text += rng() & 1 ? words[rng() % words.size()] : word(1, 4, 5);
    EXPECT_FALSE(IMPL::compile_pattern_engine_only(W(p), false, true, true, true));
    const RegexHandle h = compile_pattern(W(p), false, true, true, true);
    ASSERT_TRUE(h);
    wbuffer out;
    regex_replace_all_into(W(text), out, h, W(u"<\\0>"), false, false, true);
    EXPECT_EQ(S(out), replaced_by_hand(text, words));
}

// Patterns of one sequence for the own matcher: atoms of every kind with every repetition,
// constraints between them and plain groups, with and without the advanced prefix.
std::u16string random_sequence(std::mt19937& rng, int depth, bool advanced) {
    static const std::u16string atoms[] = {
        u"t",   u"h",           u"e",      u"i",      u"n",   u"g",      u"a",          u"B",
        u".",   u"[ab]",        u"[^a]",   u"[^\\n]", u"\\w", u"\\d",    u"\\s",        u"\\W",
        u"\\.", u"[[:alpha:]]", u"\u00e9", u"\u212a", u"@",   u"[^\\r]", u"[[:upper:]]"};
    static const std::u16string quantifiers[] = {u"",  u"",    u"",      u"*",     u"+",
                                                 u"?", u"{2}", u"{0,2}", u"{1,3}", u"{2,}"};
    static const std::u16string constraints[] = {u"^", u"$", u"\\y", u"\\Y", u"\\m", u"\\M"};
    std::u16string out;
    for (int k = int(rng() % 5) + 1; k > 0; --k) {
        const uint32_t pick = rng() % 10;
        if (pick == 0 && depth < 2) {
            const std::u16string open = advanced && rng() % 3 == 0 ? u"(?:" : u"(";
            out += open + random_sequence(rng, depth + 1, advanced) + u")";
        } else if (pick == 1) {
            out += constraints[rng() % (advanced ? 6 : 2)];
        } else {
            out += atoms[rng() % (sizeof atoms / sizeof atoms[0])];
            out += quantifiers[rng() % (sizeof quantifiers / sizeof quantifiers[0])];
        }
    }
    return out;
}

// Lines of words and of the pieces above, ended by LF or CRLF, some empty, some very long.
std::u16string random_lines(std::mt19937& rng) {
    static const std::u16string words[] = {
        u"the",       u"thing", u"singing", u"The", u"ab", u"BB", u"\u00e9t\u00e9",
        u"\u212aing", u"a.b",   u"12",      u"tee", u"_x", u"@",  u"\u0660",
        u"\t"};
    std::u16string t;
    for (int line = int(rng() % 6); line >= 0; --line) {
        const int length = rng() % 8 == 0 ? 400 : int(rng() % 12);
        for (int k = 0; k < length; ++k) {
            if (k)
                t += rng() % 4 ? u" " : u"";
            t += words[rng() % (sizeof words / sizeof words[0])];
        }
        t += rng() % 3 ? u"\n" : u"\r\n";
    }
    if (rng() & 1)
        t.pop_back(); // no line feed at the end
    return t;
}

TEST(SequenceMatcher, GeneratedSequencesAgreeWithTheEngine) {
    std::mt19937 rng(1515);
    int matched = 0, tried = 0;
    for (int i = 0; i < 400; ++i) {
        const bool advanced = rng() % 2 == 0;
        std::u16string p = random_sequence(rng, 0, advanced);
        if (advanced)
            p = (rng() & 1 ? u"***:(?n)" : u"***:") + p;
        for (const Mode& m : modes) {
            const Pair h = compile_both(p, m);
            if (!h.engine)
                continue;
            ++tried;
            ASSERT_EQ(h.engine->sequence(), nullptr);
            matched += h.fast->sequence() != nullptr;
            for (int k = 0; k < 6; ++k) {
                const std::u16string text = k % 2 ? random_lines(rng) : random_text(rng, 80);
                compare(h, text, rng, shown(p) + " " + m.name + " on \"" + shown(text) + "\"");
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        }
    }
    // Most generated patterns are meant to reach the matcher; if the analysis stopped taking
    // them this test would compare the engine with itself.
    EXPECT_GT(matched, tried / 2) << matched << " of " << tried;
}

TEST(SequenceMatcher, TakesSequencesAndLeavesTheRest) {
    struct Row {
        const char16_t* pattern;
        bool own;
    };
    const Row rows[] = {{u"\\w+ing", true},
                        {u"[^\\n]*ing", true},
                        {u"***:(?n)\\ythe\\y", true},
                        {u"^\\s*#.*$", true},
                        {u"(\\w+)ing", true},
                        {u"t(h)e{1,3}", true},
                        {u"***:\\m[[:alpha:]]+\\M", true},
                        // Groups whose ends move with the split between repetitions, alternation,
                        // repeated groups, back-references, non-greedy repetitions: the engine's.
                        {u"(\\w+)(\\w+)", false},
                        {u"the|ing", false},
                        {u"(ab)+", false},
                        {u"***:(\\w)\\1", false},
                        {u"***:\\w+?ing", false},
                        {u"***:(?i)the", false},
                        {u"***:a(?=b)", false},
                        {u"***:\\Aab", false}};
    for (const Row& row : rows)
        for (const Mode& m : modes) {
            const RegexHandle h = compile_pattern(W(row.pattern), m.icase, m.newline, true, true);
            ASSERT_TRUE(h) << shown(row.pattern);
            EXPECT_EQ(h->sequence() != nullptr, row.own) << shown(row.pattern) << " " << m.name;
        }
}

TEST(SequenceMatcher, EdgesOfTheEngineRules) {
    // Leftmost, then longest; empty matches; constraints at the search's start and the text's
    // end; groups fixed from either end.
    std::mt19937 rng(99);
    for (const char16_t* p :
         {u"x*", u"a?", u"^e*", u"e?$", u"***:\\ye*", u"***:\\Y.?", u"***:\\m.", u"***:.\\M",
          u"e*the", u"(a?)b", u"(\\w+)ing", u"(\\w)(h)e*", u"th?e+", u"***:(?w)the$",
          u"***:(?p)^the", u"***:\\Mthe", u"ing$", u"(e{2,})", u"[[:alpha:]]{1,3}e"}) {
        for (const Mode& m : modes) {
            const Pair h = compile_both(p, m);
            ASSERT_NE(h.fast->sequence(), nullptr) << shown(p) << " " << m.name;
            for (const std::u16string& text :
                 {std::u16string(u"the\r\n\r\nthee ing"), std::u16string(u"\n"),
                  std::u16string(u"bab aab b"), std::u16string(u"\u00e9the\u212athe the_"),
                  std::u16string(u"singing\nthing\n")})
                compare_handles(h, text, rng, shown(p) + " " + m.name, 6, {u"<\\0|\\1|\\2>"});
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST(SequenceMatcher, RunsOfOneRepeatedAtom) {
    // Runs shorter than, as long as, between and beyond the bounds, several in one run, cut by
    // line feeds and by units the atom refuses; of units below 0x80, below 0x100 and above
    // 0x8000, with NUL among them, some across the matcher's blocks of 64.
    std::u16string runs;
    for (int length = 0; length < 40; ++length)
        runs += std::u16string(size_t(length), length % 3   ? u'e'
                                               : length % 2 ? u'\u00e9'
                                                            : u'\uff45') +
                (length % 4   ? u" "
                 : length % 7 ? u"\n"
                              : std::u16string(1, u'\0')) +
                std::u16string(size_t(length % 5), u'E') + u"1";
    std::mt19937 rng(8);
    for (const char16_t* p :
         {u"[e\u00e9]{8}", u"[a-z]{3}", u"[[:alpha:]]{2,5}", u"(e{2,})", u"[e\uff45]{17}",
          u"[^\n]{32}", u"[^1]{2,}", u"\\w{1,2}", u"***:[^\\s]{4}", u"[^ ]{3,}", u"[^1]{1}"}) {
        for (const Mode& m : modes) {
            const Pair h = compile_both(p, m);
            ASSERT_NE(h.fast->sequence(), nullptr) << shown(p) << " " << m.name;
            for (const std::u16string& text : {runs, std::u16string(u"eeeeeeeeeeeeeeeeeee")})
                compare_handles(h, text, rng, shown(p) + " " + m.name, 40, {u"<\\0|\\1>"});
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST(SequenceMatcher, WordConstraintsAgreeOnEveryUnit) {
    // Every unit value on both sides of a word: the constraints must see word units exactly
    // where the engine does.
    std::u16string text;
    for (uint32_t v = 0; v < 0x10000; ++v)
        text += std::u16string(1, char16_t(v)) + u"the" + char16_t(v) + u"\n";
    std::mt19937 rng(5);
    for (const char16_t* p : {u"***:\\ythe\\y", u"***:e\\Y", u"***:\\Mthe", u"***:\\mt"})
        for (const Mode& m : {modes[0], modes[1]}) {
            const Pair h = compile_both(p, m);
            ASSERT_NE(h.fast->sequence(), nullptr) << shown(p) << " " << m.name;
            compare_handles(h, text, rng, shown(p) + " " + m.name, 0, {u"<\\0>"});
        }
}

TEST(SequenceMatcher, LongLineWithManyMatches) {
    std::u16string line;
    while (line.size() < 300000)
        line += u"singing the\u00e9 other thing_ the ";
    std::mt19937 rng(3);
    for (const char16_t* p :
         {u"\\w+ing", u"[^\\n]*ing", u"***:(?n)\\ythe\\y", u"(\\w+)ing", u"e*the"}) {
        const Pair h = compile_both(p, modes[0]);
        ASSERT_NE(h.fast->sequence(), nullptr) << shown(p);
        compare_handles(h, line, rng, shown(p), 4, {u"<\\1>"});
    }
}

} // namespace
