// Regex rebuilding in both forms, expand_groups, and the -tu / -tl case mapping.
#include "search/case_map.h"
#include "search/preprocess.h"
#include "search/rebuild.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>

using namespace Vell;

namespace {

struct Mode {
    bool icase, newline;
};
constexpr Mode R{false, true}, RNNL{false, false};

RegexHandle compile(const std::u16string& pattern, Mode m) {
    return compile_pattern(W(pattern), m.icase, m.newline, true, true);
}

struct Rebuilt {
    std::u16string text;
    uint32_t count;
};

Rebuilt expanding(const std::u16string& pattern, Mode m, const std::u16string& r,
                  const std::u16string& text) {
    wbuffer out = W(u"stale");
    const wbuffer t = W(text);
    uint32_t count = regex_replace_all_into(t, out, compile(pattern, m), W(r), false, false, true);
    EXPECT_EQ(S(t), text) << "the expanding form changed its input";
    return {S(out), count};
}

Rebuilt in_place(const std::u16string& pattern, Mode m, const std::u16string& r,
                 const std::u16string& text) {
    wbuffer t = W(text);
    uint32_t count = regex_replace_all(t, compile(pattern, m), W(r), false, false, true);
    return {S(t), count};
}

TEST(ExpandGroups, ReferencesAndBackslashes) {
    const wbuffer text = W(u"a=b");
    const MatchList matches{{0, 3}, {0, 1}, {2, 1}, {npos, 0}};
    struct Case {
        std::u16string r, expected;
    } cases[] = {
        {u"\\2=\\1", u"b=a"},
        {u"<\\0>", u"<a=b>"},
        // a sub-expression that took no part, and references beyond the match list
        {u"x\\3y", u"xy"},
        {u"x\\5y\\9", u"xy"},
        // a doubled backslash gives one, which does not start a reference
        {u"\\\\", u"\\"},
        {u"\\\\1", u"\\1"},
        // any other escaped unit is kept alone; a backslash at the very end disappears
        {u"\\q\\n", u"qn"},
        {u"ab\\", u"ab"},
        {u"\\", u""},
        {u"\\1\\1\\1", u"aaa"},
        {u"plain", u"plain"},
        {u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(expand_groups(matches, text, W(c.r))), c.expected) << narrow(c.r);
}

// The cases where both forms must agree, each run through both.
TEST(RegexRebuild, BothFormsAgree) {
    struct Case {
        std::u16string pattern;
        Mode mode;
        std::u16string r, text, expected;
        uint32_t count;
    } cases[] = {
        {u"(\\w+)=(\\w+)", R, u"\\2=\\1", u"a=b", u"b=a", 1},
        {u"x*", R, u"-", u"abc", u"-a-b-c", 3},
        {u"x*", R, u"", u"abc", u"abc", 3},
        {u"$", R, u"!", u"abc", u"abc!", 1},
        {u"^a", RNNL, u"", u"aaab", u"b", 3},
        {u"^a", R, u"X", u"aaa\naa", u"Xaa\nXa", 2},
        {u"a", R, u"aa", u"aa", u"aaaa", 2}, // the replacement is never searched again
        {u"b", R, u"B", u"aaa", u"aaa", 0},
        {u"(a+)", R, u"<\\1\\1>", u"xaayaaaz", u"x<aaaa>y<aaaaaa>z", 2},
        {u"[0-9]+", R, u"", u"a12b345c6", u"abc", 3},
        {u"(a)|(b)", R, u"[\\1\\2]", u"abc", u"[a][b]c", 2},
        {u"\\d", R, u"\\t\\\"", u"a1", u"a\t\"", 1},     // replacement escapes
        {u"^", R, u"> ", u"a\nb\n", u"> a\n> b\n> ", 3}, // also after the last line feed
        {u"\\n", R, u"\\r\\n", u"a\nb\n", u"a\r\nb\r\n", 2},
        {u"***:(\\w)(\\w)", R, u"\\2\\1", u"abcd", u"badc", 2},
        {u"***:^x", R, u"-", u"x\nx", u"-\nx", 1}, // no newline flags in plain advanced mode
        {u"***:(?n)^x", RNNL, u"-", u"x\nx", u"-\n-", 2},
        // an invalid pattern replaces nothing and echoes the text
        {u"a(", R, u"b", u"a(a", u"a(a", 0},
        {u"", R, u"b", u"abc", u"abc", 0},
    };
    for (const Case& c : cases) {
        for (auto form : {expanding, in_place}) {
            Rebuilt got = form(c.pattern, c.mode, c.r, c.text);
            EXPECT_EQ(got.text, c.expected) << narrow(c.pattern) << " -> " << narrow(c.r);
            EXPECT_EQ(got.count, c.count) << narrow(c.pattern) << " -> " << narrow(c.r);
        }
    }
}

TEST(RegexRebuild, TooLargeResultsFailAndChangeNothing) {
    // 300 K matches by 8 K units each: more than a wide buffer holds. Found by counting.
    const wbuffer text(300000, u'a');
    const wbuffer original(text.data(), text.size());
    for (const auto& [pattern, r] : {std::pair(u"a", std::u16string(8000, u'x')),
                                     std::pair(u"(a)", u"\\1" + std::u16string(8000, u'x'))}) {
        RegexHandle handle = compile(pattern, R);
        wbuffer out = W(u"stale");
        EXPECT_THROW(regex_replace_all_into(text, out, handle, W(r), false, false, true),
                     std::bad_alloc);
        EXPECT_EQ(S(out), u"stale");
        wbuffer t(text.data(), text.size());
        EXPECT_THROW(regex_replace_all(t, handle, W(r), false, false, true), std::bad_alloc);
        EXPECT_TRUE(t == original);
    }
}

TEST(RegexRebuild, FormsDifferOnlyAfterAnEmptyMatch) {
    // Expanding: after the empty match at 0 the written text ends in a line feed, so the next
    // search (from 1) starts a line. In place: the unit after the empty match is 'a', so not.
    Rebuilt e = expanding(u"^", R, u"\\n", u"ab");
    EXPECT_EQ(e.text, u"\na\nb");
    EXPECT_EQ(e.count, 2u);
    Rebuilt p = in_place(u"^", R, u"\\n", u"ab");
    EXPECT_EQ(p.text, u"\nab");
    EXPECT_EQ(p.count, 1u);
}

TEST(RegexRebuild, FormsAgreeWithoutEmptyMatches) {
    // A third rebuild, one find_regex per match on the unchanged text, each search starting
    // where the last match ended and judging its line start on the text built so far.
    const std::u16string text = u"ab12 cd345\nef6 gh\n7ij 8 9\n";
    const std::u16string patterns[] = {u"[0-9]+",    u"([a-z])([a-z])", u"^[a-z]+", u"[a-z]+$",
                                       u"(\\d)|( )", u"\\n[a-z]",       u"[^\\n]+"};
    const std::u16string replacements[] = {u"",   u"#", u"<\\0>", u"\\2\\1", u"\\1\\1\\1\\1\\1",
                                           u"\\n"};
    for (const auto& p : patterns) {
        for (Mode m : {R, RNNL}) {
            for (const auto& r : replacements) {
                RegexHandle h = compile(p, m);
                ASSERT_TRUE(h);
                std::u16string expected;
                uint32_t count = 0, prev = 0;
                MatchList matches;
                const wbuffer t = W(text);
                wbuffer rr = W(r);
                expand_escapes(rr, u'\\', replacement_escapes, false, true);
                bool notbol = false;
                while (find_regex(t, matches, h, 0, prev, notbol, false, false)) {
                    expected += text.substr(prev, matches[0].offset - prev);
                    expected += S(expand_groups(matches, t, rr));
                    prev = matches[0].offset + matches[0].length;
                    ++count;
                    notbol = !expected.empty() && (!m.newline || expected.back() != u'\n');
                }
                expected += text.substr(prev);
                for (auto form : {expanding, in_place}) {
                    Rebuilt got = form(p, m, r, text);
                    EXPECT_EQ(got.text, expected) << narrow(p) << " " << narrow(r) << m.newline;
                    EXPECT_EQ(got.count, count) << narrow(p) << " " << narrow(r);
                }
            }
        }
    }
}

TEST(RegexRebuild, CallerWishesAndArguments) {
    RegexHandle anchored = compile(u"^a|b$", RNNL);
    const wbuffer text = W(u"ab");
    wbuffer out;
    // notbol / noteol hold for the first search only
    EXPECT_EQ(regex_replace_all_into(text, out, anchored, W(u"-"), true, false, true), 1u);
    EXPECT_EQ(S(out), u"a-");
    EXPECT_EQ(regex_replace_all_into(text, out, anchored, W(u"-"), false, true, true), 1u);
    EXPECT_EQ(S(out), u"-b");
    wbuffer t = text;
    EXPECT_EQ(regex_replace_all(t, anchored, W(u"-"), true, true, true), 0u);
    EXPECT_EQ(S(t), u"ab");

    // escapes false: the replacement's backslashes are only expand_groups' business
    EXPECT_EQ(regex_replace_all_into(text, out, compile(u"a", R), W(u"\\t"), false, false, false),
              1u);
    EXPECT_EQ(S(out), u"tb");

    // out may be the text itself
    wbuffer same = W(u"a1b2");
    EXPECT_EQ(
        regex_replace_all_into(same, same, compile(u"[0-9]", R), W(u"<\\0>"), false, false, true),
        2u);
    EXPECT_EQ(S(same), u"a<1>b<2>");

    // without a pattern the text is passed on whole, shared
    EXPECT_EQ(regex_replace_all_into(text, out, RegexHandle(), W(u"x"), false, false, true), 0u);
    EXPECT_EQ(out.data(), text.data());
    EXPECT_EQ(regex_replace_all(t, RegexHandle(), W(u"x"), false, false, true), 0u);

    // an empty text stays empty
    EXPECT_EQ(
        regex_replace_all_into(wbuffer(), out, compile(u"x*", R), W(u"-"), false, false, true), 0u);
    EXPECT_TRUE(out.empty());
}

TEST(RegexRebuild, TheInPlaceTextMayBeShared) {
    wbuffer t = W(u"a-b-c");
    const wbuffer keep = t;
    EXPECT_EQ(regex_replace_all(t, compile(u"-", R), W(u"+++"), false, false, true), 2u);
    EXPECT_EQ(S(t), u"a+++b+++c");
    EXPECT_EQ(S(keep), u"a-b-c");
}

TEST(CaseMap, SimpleMappingsUnitForUnit) {
    wbuffer a = W(u"abc\u00DF\u00E9\u03C3x\\1");
    const wbuffer before = a;
    EXPECT_EQ(&make_upper(a), &a);
    EXPECT_EQ(S(a), u"ABC\u00DF\u00C9\u03A3X\\1"); // no simple upper case for sharp s
    EXPECT_EQ(S(before), u"abc\u00DF\u00E9\u03C3x\\1");
    EXPECT_EQ(S(make_lower(a)), u"abc\u00DF\u00E9\u03C3x\\1");
    wbuffer s{std::u16string{0xD83D, 0xDE00, u'\u0130'}.c_str(), 3};
    EXPECT_EQ(S(make_lower(s)), (std::u16string{0xD83D, 0xDE00, u'i'}));
    wbuffer empty;
    EXPECT_TRUE(make_upper(empty).empty());
}

TEST(CaseMap, ReplacementPreparation) {
    // -tu on x\1: the reference survives, the group keeps its case
    wbuffer r = W(u"x\\1");
    {
        wbuffer t = W(u"abc");
        wbuffer out;
        regex_replace_all_into(t, out, compile(u"(abc)", R), make_upper(r), false, false, true);
        EXPECT_EQ(S(out), u"Xabc");
    }
    // -tu on a\nb: \N is no escape, so only N remains; the alias still gives a line feed
    wbuffer escaped = W(u"a\\nb");
    wbuffer out;
    regex_replace_all_into(W(u"q"), out, compile(u"q", R), make_upper(escaped), false, false, true);
    EXPECT_EQ(S(out), u"ANB");
    wbuffer alias = W(u"a[:nl:]b");
    expand_aliases(alias);
    regex_replace_all_into(W(u"q"), out, compile(u"q", R), make_upper(alias), false, false, true);
    EXPECT_EQ(S(out), u"A\nB");
}

} // namespace
