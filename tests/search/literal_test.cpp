// Literal search and both rebuilding forms, checked against a plain reference of the in-place
// algorithm (naive search, one replacement at a time) and against each other.
#include "search/literal.h"
#include "texts.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <new>
#include <random>
#include <string>
#include <vector>

using namespace Vell;
using namespace std::string_literals;

namespace {

using u16 = std::u16string;

// Tcl maps one unit to one unit, so folding keeps the length: the Kelvin sign becomes k, but ß
// does not become ss.
char16_t fold(char16_t u) {
    return char16_t(Tcl_UniCharToLower(u));
}

size_t naive_find(const u16& t, const u16& n, size_t pos, bool nocase) {
    for (size_t p = pos; p + n.size() <= t.size(); ++p) {
        size_t i = 0;
        while (i < n.size() && (nocase ? fold(t[p + i]) == fold(n[i]) : t[p + i] == n[i]))
            ++i;
        if (i == n.size())
            return p;
    }
    return u16::npos;
}

// The in-place algorithm step by step: find, replace, resume after the replacement.
uint32_t reference(u16& t, const u16& n, const u16& r, size_t pos, bool all, bool nocase) {
    if (pos >= t.size() || n.empty())
        return 0;
    size_t c = naive_find(t, n, pos, nocase);
    uint32_t count = 0;
    while (c != u16::npos) {
        t.replace(c, n.size(), r);
        ++count;
        c += r.size();
        if (!all || c >= t.size())
            break;
        c = naive_find(t, n, c, nocase);
    }
    return count;
}

struct Form {
    const char* name;
    bool nocase;
    bool expanding;
    bool shared; // in place on a text whose block another buffer also holds
};
// The random test picks entries 1 and 4, the in-place forms on an unshared text, by index, so the
// order matters.
const Form forms[] = {
    {"replace_all_into", false, true, false},
    {"replace_all", false, false, false},
    {"replace_all on a shared text", false, false, true},
    {"replace_all_nocase_into", true, true, false},
    {"replace_all_nocase", true, false, false},
    {"replace_all_nocase on a shared text", true, false, true},
};

// Runs `form` and checks it against the reference; `all` applies to the in-place forms.
void check_form(const Form& form, const u16& text, const u16& n, const u16& r, uint32_t pos,
                bool all, const std::string& label) {
    SCOPED_TRACE(label + " / " + form.name);
    u16 want = text;
    uint32_t want_count = reference(want, n, r, pos, all, form.nocase);
    wbuffer t = W(text);
    if (form.expanding) {
        if (!all)
            return;
        // `out` starts with old content, which has to be gone in every case, even when there is
        // nothing to search.
        wbuffer out = W(u"left over");
        uint32_t count = form.nocase ? replace_all_nocase_into(t, out, W(n), W(r), pos)
                                     : replace_all_into(t, out, W(n), W(r), pos);
        // A start at or past the end or an empty needle leaves `out` empty, not a copy of the
        // text, although the in-place forms keep the text then. A needle that is merely not found
        // does give a full copy.
        bool empty_out = pos >= text.size() || n.empty() || text.empty();
        EXPECT_EQ(S(out), empty_out ? u16() : want);
        EXPECT_EQ(count, want_count);
        EXPECT_EQ(S(t), text);
        return;
    }
    wbuffer keep;
    // The assignment makes `keep` a second holder of the block, so the in-place form has to write
    // elsewhere; `keep` is compared with the old text at the end.
    if (form.shared)
        keep = t;
    uint32_t count = form.nocase ? replace_all_nocase(t, W(n), W(r), pos, all)
                                 : replace_all(t, W(n), W(r), pos, all);
    EXPECT_EQ(S(t), want);
    EXPECT_EQ(count, want_count);
    if (form.shared) {
        EXPECT_EQ(S(keep), text);
    }
}

struct Case {
    const char* name;
    u16 text, needle, replacement;
    uint32_t pos;
    bool nocase;
    u16 result;
    uint32_t count;
};

const Case cases[] = {
    {"no overlap", u"aaa", u"aa", u"X", 0, false, u"Xa", 1},
    {"replacement holds the needle", u"aa", u"a", u"aa", 0, false, u"aaaa", 2},
    {"deletion", u"abcabc", u"b", u"", 0, false, u"acac", 2},
    {"deletion of adjacent occurrences", u"bbbxb", u"b", u"", 0, false, u"x", 4},
    {"same length", u"abcabc", u"bc", u"XY", 0, false, u"aXYaXY", 2},
    {"growing", u"teh teh.", u"teh", u"the!", 0, false, u"the! the!.", 2},
    {"no occurrence", u"hello", u"xyz", u"Q", 0, false, u"hello", 0},
    {"case-sensitive", u"ABC abc", u"abc", u"x", 0, false, u"ABC x", 1},
    {"empty needle", u"abc", u"", u"X", 0, false, u"abc", 0},
    {"empty text", u"", u"a", u"b", 0, false, u"", 0},
    {"start after pos", u"abab", u"ab", u"X", 1, false, u"abX", 1},
    {"pos at the end", u"ab", u"a", u"X", 2, false, u"ab", 0},
    {"NUL units are text", u16(u"a\0b\0", 4), u16(1, u'\0'), u"0", 0, false, u"a0b0", 2},
    {"ignoring case", u"xabcxAbCx", u"ABC", u"-", 0, true, u"x-x-x", 2},
    {"replacement kept as given", u"ABC", u"abc", u"xYz", 0, true, u"xYz", 1},
    {"no multi-unit folding", u"STRASSE STRAßE", u"Straße", u"#", 0, true, u"STRASSE #", 1},
    {"Kelvin sign folds to k", u"\u212A k K", u"k", u"1", 0, true, u"1 1 1", 3},
    {"surrogates fold to themselves", u"\U0001F600x\U0001F600", u"\U0001F600", u"s", 0, true,
     u"sxs", 2},
};

} // namespace

TEST(Literal, CasesInEveryForm) {
    for (const Case& c : cases) {
        u16 want = c.text;
        // The hand-written result checks the reference itself first, so the forms are not measured
        // against a wrong one. For "ab" in "abab" from 1, the occurrence at 0 is passed over,
        // which leaves "abX" with a count of 1.
        ASSERT_EQ(reference(want, c.needle, c.replacement, c.pos, true, c.nocase), c.count)
            << c.name;
        ASSERT_EQ(want, c.result) << c.name;
        for (const Form& f : forms)
            check_form(f, c.text, c.needle, c.replacement, c.pos, true, c.name);
    }
}

TEST(Literal, FirstOccurrenceOnlyWhenNotAll) {
    for (const Form& f : forms)
        check_form(f, u"abcabcabc", u"bc", u"XYZ", 0, false, "not all");
    wbuffer t = W(u"aXbXc");
    EXPECT_EQ(replace_all(t, W(u"X"), W(u"--"), 0, false), 1u);
    EXPECT_EQ(S(t), u"a--bXc");
}

// Random texts over an alphabet rich in case pairs and fold classes, long enough for the wide
// scan and its tail, with needles taken from the text so that occurrences are frequent.
TEST(Literal, RandomTextsAgreeWithTheReference) {
    // The s suffix keeps the 0 unit at the end as part of the string; a plain literal would end
    // before it.
    const u16 alphabet = u"aAbBkK\u212A\u00DF\u0130i \0"s;
    std::mt19937 rng(12345);
    auto pick = [&](size_t len) {
        u16 s;
        for (size_t i = 0; i < len; ++i)
            s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int iter = 0; iter < 3000; ++iter) {
        size_t len = rng() % 4 == 0 ? rng() % 2000 : rng() % 80;
        u16 text = pick(len);
        u16 needle;
        if (!text.empty() && rng() % 3) {
            size_t at = rng() % text.size();
            // `at` lies inside the text, so the needle has at least one unit; substr cuts it short
            // at the end of the text.
            needle = text.substr(at, 1 + rng() % 5);
        } else {
            needle = pick(1 + rng() % 4);
        }
        u16 repl = pick(rng() % 6);
        // About one time in eight the search starts anywhere up to len + 1, which includes the end
        // and one unit past it.
        uint32_t pos = rng() % 8 == 0 ? uint32_t(rng() % (len + 2)) : 0;
        std::string label = "iteration " + std::to_string(iter);
        for (const Form& f : forms)
            check_form(f, text, needle, repl, pos, true, label);
        check_form(forms[1], text, needle, repl, pos, false, label + " first only");
        check_form(forms[4], text, needle, repl, pos, false, label + " first only");

        size_t want = naive_find(text, needle, pos, true);
        ASSERT_EQ(find_nocase(W(text), W(needle), pos), want == u16::npos ? npos : want) << label;
    }
}

// U+0130 is found by i, and U+00C5 matches U+212B because both have the same lower case. An empty
// needle in an empty text is not found, as position 0 is already its end.
TEST(Literal, FindNocase) {
    struct Row {
        u16 text, needle;
        uint32_t pos, found;
    } rows[] = {
        {u"xabcx", u"ABC", 0, 1},     {u"xAbCx", u"abc", 0, 1},  {u"abcABC", u"abc", 1, 3},
        {u"abc", u"", 1, 1},          {u"abc", u"", 3, npos},    {u"abc", u"a", 3, npos},
        {u"abc", u"bcd", 1, npos},    {u"", u"", 0, npos},       {u"STRASSE", u"straße", 0, npos},
        {u"STRAßE", u"straße", 0, 0}, {u"xx\u0130", u"i", 0, 2}, {u"\u00C5", u"\u212B", 0, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(find_nocase(W(r.text), W(r.needle), r.pos), r.found)
            << std::string(r.text.begin(), r.text.end());

    // Occurrences around every position of the wide scan, last units included.
    for (uint32_t at = 0; at + 3 <= 70; ++at) {
        // The filler does not fold to x, y or z, so the text holds one occurrence and a search
        // from `at` + 1 finds none. With `at` = 67 its last unit is 69, the end of the text.
        u16 text(70, u'a');
        text.replace(at, 3, u"XyZ");
        EXPECT_EQ(find_nocase(W(text), W(u"xYz"), 0), at);
        EXPECT_EQ(find_nocase(W(text), W(u"xYz"), at + 1), npos);
    }
}

// `out` may be the text itself, or own the memory that the text borrows.
TEST(Literal, ExpandingFormWithAliasedBuffers) {
    wbuffer t = W(u"abcabc");
    // The source is also the target, so its units must stay readable until the result is complete.
    // Two replacements that add one unit each turn 6 units into 8.
    EXPECT_EQ(replace_all_into(t, t, W(u"b"), W(u"XX"), 0), 2u);
    EXPECT_EQ(S(t), u"aXXcaXXc");

    wbuffer out = W(u"abcabc");
    // `view` borrows the block that `out` owns; if the call released or overwrote that block
    // before it had read everything, the text would be lost midway.
    wbuffer view = out.substr(0, 6);
    EXPECT_EQ(replace_all_nocase_into(view, out, W(u"B"), W(u"XX"), 0), 2u);
    EXPECT_EQ(S(out), u"aXXcaXXc");
}

// The needle or the replacement may borrow the text's own units.
TEST(Literal, InPlaceFormWithBorrowedNeedleAndReplacement) {
    wbuffer t = W(u"ab-ab-ab");
    wbuffer needle = t.substr(0, 2);
    wbuffer repl = t.substr(0, 3);
    // Needle "ab" and replacement "ab-" lie inside the units being replaced, so the call has to
    // work with their old content while it changes `t`. Three occurrences grow by one unit each,
    // from 8 to 11.
    EXPECT_EQ(replace_all(t, needle, repl, 0, true), 3u);
    EXPECT_EQ(S(t), u"ab--ab--ab-");

    wbuffer s = W(u"xyzXYZ");
    EXPECT_EQ(replace_all_nocase(s, s.substr(3, 3), s.substr(0, 1), 0, true), 2u);
    EXPECT_EQ(S(s), u"xx");
}

TEST(Literal, TooLargeResultsFailAndChangeNothing) {
    // 2.2 M occurrences by 1 K units each: more than a wide buffer holds. Found by counting.
    const wbuffer needle = W(u"a"), upper = W(u"A"), repl(1024, u'x');
    // 2200000 times 1024 is 2252800000 units. The in-place forms must find out that this does not
    // fit before they write, since the text has to be unchanged after the throw.
    const wbuffer original(2200000, u'a');
    wbuffer out = W(u"stale");
    EXPECT_THROW(replace_all_into(original, out, needle, repl, 0), std::bad_alloc);
    EXPECT_THROW(replace_all_nocase_into(original, out, upper, repl, 0), std::bad_alloc);
    wbuffer t(original.data(), original.size());
    EXPECT_THROW(replace_all(t, needle, repl, 0, true), std::bad_alloc);
    EXPECT_THROW(replace_all_nocase(t, upper, repl, 0, true), std::bad_alloc);
    EXPECT_TRUE(t == original);

    // The same sizes with few occurrences fit, and come out exact.
    const u16 sparse = u16(1500000, u'b') + u"a" + u16(700000, u'b') + u"A";
    const u16 want = u16(1500000, u'b') + u16(1024, u'x') + u16(700000, u'b') + u"A";
    EXPECT_EQ(replace_all_into(W(sparse), out, needle, repl, 0), 1u);
    EXPECT_TRUE(S(out) == want);
    EXPECT_EQ(replace_all_nocase_into(W(sparse), out, upper, repl, 0), 2u);
    // Exact search leaves the final "A" alone, as in `want`. Ignoring case replaces it as well, 1
    // unit by 1024, which is where the 1023 extra units come from.
    EXPECT_EQ(out.size(), want.size() + 1023);
}

// The expanding form reserves from the estimate; results must not depend on whether the
// estimate was enough, too much, or far too little.
TEST(Literal, ExpandingFormIsRightWhateverTheEstimate) {
    // The first row needs 7001 units where estimate_expanded_size(7000, 1, 2) gives 7200. In the
    // second 7000 units become 21000, in the third 5000 become 2500.
    struct Row {
        const char* what;
        u16 text, needle, replacement;
    } rows[] = {
        {"one growth within the estimate", u16(10, u'b') + u"a" + u16(6989, u'b'), u"a", u"aa"},
        {"every unit grows, far past it", u16(7000, u'a'), u"a", u"aaa"},
        {"shrinking", u16(5000, u'a'), u"aa", u"b"},
    };
    for (const Row& r : rows)
        for (const Form& form : forms)
            check_form(form, r.text, r.needle, r.replacement, 0, true, r.what);
}

// The fold question of the UTF-8 byte lane, against Tcl's lower case of every unit.
TEST(Literal, AsciiFoldOutsidersAreTheUnitsFoldingIntoTheNeedle) {
    for (const u16& needle :
         {u16(u"Kb"), u16(u"abcdefghijklmnopqrstuvwxyz"), u16(u"x y-1"), u16(u"")}) {
        std::vector<char16_t> want;
        // ASCII units are left out, because the function reports only units outside ASCII that
        // fold into the needle.
        for (uint32_t u = 0x80; u < 0x10000; ++u)
            for (char16_t n : needle)
                if (fold(char16_t(u)) == fold(n)) {
                    want.push_back(char16_t(u));
                    break;
                }
        wbuffer others;
        ASSERT_TRUE(ascii_fold_outsiders(W(needle), others));
        std::vector<char16_t> got(others.begin(), others.end());
        // Sorting leaves the function free to report in any order, while a unit listed twice would
        // still make the lists differ.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }
    wbuffer others;
    ASSERT_TRUE(ascii_fold_outsiders(W(u"k"), others));
    EXPECT_EQ(S(others), u"\u212A");
    // A needle with a unit outside ASCII is refused with false.
    EXPECT_FALSE(ascii_fold_outsiders(W(u"caf\u00E9"), others));
}

// The answer is a guess for reserving, not an upper limit: 700 units with 2 to 4 could grow to
// 1400, but 720 is expected. A replacement that is not longer gives the text size. A text size of
// 0xFFFFFFFF does not wrap, and a needle of length 0 gives that value too.
TEST(Literal, EstimateExpandedSize) {
    struct Row {
        uint32_t t, n, r, want;
    } rows[] = {
        {100, 3, 3, 100},
        {700, 2, 4, 720},
        {0, 1, 5, 0},
        {7000, 1, 2, 7200},
        {100, 3, 7, 103},
        {100, 5, 2, 100},
        {69, 1, 2, 70},
        {0xFFFFFFFFu, 1, 100, 0xFFFFFFFFu},
        {1000, 0, 1, 0xFFFFFFFFu},
    };
    for (const Row& r : rows)
        EXPECT_EQ(estimate_expanded_size(r.t, r.n, r.r), r.want) << r.t << " " << r.n << " " << r.r;
}
