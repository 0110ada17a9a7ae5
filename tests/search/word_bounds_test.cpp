// Whole-word matching: the word characters, and the literal and regex rebuilds that keep only
// the matches standing as whole words.
#include "search/literal.h"
#include "search/rebuild.h"
#include "search/word_bounds.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vell;

namespace {

// Takes whole code points, not UTF-16 units, so 0x1D400 can be judged directly. The table pins the
// narrow edges of the rule: '_' counts as a word character while the connector 0x203F does not,
// and the digit 0x0661 counts while the Roman numeral 0x2160 does not.
TEST(WordBounds, WordCharacters) {
    struct Case {
        uint32_t c;
        bool word;
    } cases[] = {
        {'a', true},     {'Z', true},     {'7', true},     {'_', true},     {0xE9, true},
        {0x4E2D, true},  {0x0661, true},  {0x1D400, true}, {0x20000, true}, {0x3134A, true},
        {' ', false},    {'-', false},    {'.', false},    {0x00A0, false}, {0x1F600, false},
        {0x2160, false}, {0x203F, false}, {0x3000, false}, {0xFFFD, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_word_char(c.c), c.word) << std::hex << c.c;
}

// Only the characters next to the match decide, never those inside it: "-x" at 2 in "a -x b" is
// whole because spaces surround it, but at 1 in "a-x" the letter before refuses it, although '-'
// is no word character itself. The edge of the text counts as a boundary.
TEST(WordBounds, JudgesTheCharactersAround) {
    struct Case {
        std::u16string text;
        // Both count UTF-16 units, so "foo" after one surrogate pair starts at 2.
        uint32_t start, length;
        bool whole;
    } cases[] = {
        {u"foo", 0, 3, true},
        {u"a foo_", 2, 3, false},
        {u"afoo b", 1, 3, false},
        {u"a -x b", 2, 2, true},
        {u"a-x", 1, 2, false},
        {u"\u00e9foo", 1, 3, false},
        // A pair is one character on either side: a letter, then an emoji.
        {u"\U0001D400foo", 2, 3, false},
        {u"foo\U0001D400", 0, 3, false},
        {u"\U0001F600foo\U0001F600", 2, 3, true},
        // A lone surrogate is no letter.
        {u"\xDC00"
         u"foo\xD800",
         1, 3, true},
        {u"", 0, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(at_word_bounds(c.text.data(), uint32_t(c.text.size()), c.start, c.length),
                  c.whole)
            << shown(c.text) << " " << c.start;
}

// The resume point lies past the word characters from start and then one unit further, since a
// match directly after a word character would be refused too. In "ab_cd e" the word ends at 5, so
// the search resumes at 6; in "abc" from 1 the result stops at the text's length, 3.
TEST(WordBounds, ResumesPastTheRestOfAWord) {
    struct Case {
        std::u16string text;
        uint32_t start, resume;
    } cases[] = {
        {u"ab_cd e", 0, 6}, {u"ab cd", 0, 3}, {u"a  b", 0, 2}, {u"a  b", 1, 2},
        {u"é𝐀 x", 0, 4},    {u"abc", 1, 3},   {u"ab", 1, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resume_after(c.text.data(), uint32_t(c.text.size()), c.start), c.resume)
            << shown(c.text) << " " << c.start;
}

struct Rebuilt {
    std::u16string text;
    uint32_t count;
};

Rebuilt literal(const std::u16string& needle, const std::u16string& r, const std::u16string& text,
                bool nocase) {
    // Starts with old content so that a rebuild which appended, or left the buffer alone for an
    // empty text, would fail.
    wbuffer out = W(u"stale");
    const uint32_t count = replace_words_into(W(text), out, W(needle), W(r), nocase);
    return {S(out), count};
}

// Kept matches do not overlap: in "a a a" the one at 0 is replaced and the search goes on behind
// it, leaving " a".
TEST(WordBounds, LiteralRebuildKeepsWholeWords) {
    struct Case {
        std::u16string needle, text, rebuilt;
        bool nocase;
        uint32_t count;
    } cases[] = {
        {u"cat", u"cat cats concat cat", u"dog cats concat dog", false, 2},
        {u"cat", u"Cat cat_ \u00e9cat (cat)", u"Cat cat_ \u00e9cat (dog)", false, 1},
        {u"cat", u"Cat CAT cAts", u"dog dog cAts", true, 2},
        // A rejected occurrence does not hide one that starts inside it.
        {u"aa", u"aaa aa", u"aaa dog", false, 1},
        {u"a a", u"a a a", u"dog a", false, 1},
        {u"-x", u"a -x a-x -x", u"a dog a-x dog", false, 2},
        {u"x", u"", u"", false, 0},
    };
    for (const Case& c : cases) {
        const Rebuilt got = literal(c.needle, u"dog", c.text, c.nocase);
        EXPECT_EQ(got.text, c.rebuilt) << shown(c.text);
        // Refused occurrences must not be counted: "cat cats concat cat" holds four but gives 2.
        EXPECT_EQ(got.count, c.count) << shown(c.text);
    }
}

// A shorter match must not slip through either: in "foo12x" both "foo12" and "foo1" are followed
// by a word character, so the text stays.
TEST(WordBounds, RegexRebuildKeepsWholeWordsInBothForms) {
    struct Case {
        std::u16string pattern, text, rebuilt;
        uint32_t count;
    } cases[] = {
        {u"foo[0-9]*", u"foo bar_ foo1 foo12x foo", u"X bar_ X foo12x X", 3},
        {u"a\\.b", u"a.b a.bc xa.b", u"X a.bc xa.b", 1},
        // A match refused at its start is looked for again one unit on.
        {u"[a-z]+", u"_ab cd", u"_ab X", 1},
        {u"^ab", u"ab\nabc\nab", u"X\nabc\nX", 2},
        {u"([a-z]+)=([a-z]+)", u"a=b x1a=b", u"X x1a=b", 1},
        {u"", u"ab", u"ab", 0},
    };
    const RegexHandle none;
    for (const Case& c : cases) {
        const RegexHandle h = compile_pattern(W(c.pattern), false, true, true, true);
        wbuffer out;
        EXPECT_EQ(
            regex_replace_all_into(W(c.text), out, h, W(u"X"), false, false, true, nullptr, true),
            c.count)
            << shown(c.pattern);
        EXPECT_EQ(S(out), c.rebuilt) << shown(c.pattern);
        // A fresh copy for each case, because this form overwrites its input; it must reach the
        // same text and count as the form with a separate output.
        wbuffer in_place = W(c.text);
        EXPECT_EQ(regex_replace_all(in_place, h, W(u"X"), false, false, true, nullptr, true),
                  c.count)
            << shown(c.pattern);
        EXPECT_EQ(S(in_place), c.rebuilt) << shown(c.pattern);
    }
}

} // namespace
