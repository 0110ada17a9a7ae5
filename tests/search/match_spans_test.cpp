// Replaced spans of the literal and regex rebuilds: the rebuilt text is the original with each
// span's range replaced by its range in the rebuilt text, and the count is the number of spans.
#include "search/literal.h"
#include "search/match_spans.h"
#include "search/rebuild.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace Vell;

namespace {

// Checks replacement spans by using them. Each test rebuilds a text, gets a SpanList from the
// rebuild itself or from literal_spans, and lets expect_spans_rebuild compose the result again
// from the original text, the spans and the replaced pieces. Table rows hold plain char16_t
// strings, which W turns into buffers and S turns back for comparison. In failure messages a row
// is known by its index in the table.
wbuffer W(const std::u16string& s) {
    return wbuffer(s.data(), uint32_t(s.size()));
}
std::u16string S(const wbuffer& b) {
    return std::u16string(b.c_str(), b.size());
}

// The rebuilt text as the spans describe it: every unit outside them copied from `before`.
// Fails the test when the spans are out of order, overlap or disagree about the gaps.
void expect_spans_rebuild(const std::u16string& before, const std::u16string& after,
                          const SpanList& spans, const std::string& what) {
    std::u16string made;
    // Ends of the previous span in the original and in the rebuilt text. Starting both at 0 treats
    // the stretch before the first span like any other gap.
    uint32_t from = 0, to = 0;
    for (const ReplacedSpan& s : spans) {
        // Spans may touch but not overlap: ^a without newline takes aaab down to b in three spans
        // that meet end to end. Checked first, because the subtractions below are unsigned.
        ASSERT_GE(s.from_offset, from) << what;
        ASSERT_EQ(s.to_offset - to, s.from_offset - from) << what << ": unequal gap";
        made += before.substr(from, s.from_offset - from);
        // Keeps the substr below within `after`; a start beyond the end would throw instead of
        // failing with the case's name.
        ASSERT_LE(s.to_offset + s.to_length, after.size()) << what;
        made += after.substr(s.to_offset, s.to_length);
        from = s.from_offset + s.from_length;
        to = s.to_offset + s.to_length;
    }
    ASSERT_LE(from, before.size()) << what;
    made += before.substr(from);
    // The tail after the last span must be equally long in both texts. Without spans this asks for
    // equal sizes.
    EXPECT_EQ(after.size() - to, before.size() - from) << what;
    EXPECT_EQ(made, after) << what;
}

TEST(MatchSpans, RegexBothForms) {
    struct Case {
        const char16_t *pattern, *replacement, *text;
        bool newline;
    } cases[] = {
        {u"x*", u"-", u"abc", true},
        {u"x*", u"", u"abc", true},
        {u"(\\w+)=(\\w+)", u"\\2=\\1", u"a=b c=dd", true},
        {u"^a", u"", u"aaab", false},
        {u"^a", u"X", u"aaa\naa", true},
        {u"$", u"!", u"ab\ncd", true},
        {u"b\\nc", u"\\n\\n", u"ab\ncd", true},
        {u"\\n", u"", u"\n\n\n", true},
        {u"z", u"y", u"abc", true},
        {u"a|", u"<\\0>", u"bab", true},
    };
    for (const Case& c : cases) {
        const std::string what = std::string("pattern #") + std::to_string(&c - cases);
        const RegexHandle h = compile_pattern(W(c.pattern), false, c.newline, true, true);
        const wbuffer text = W(c.text);
        wbuffer out;
        SpanList spans;
        const uint32_t count =
            regex_replace_all_into(text, out, h, W(c.replacement), false, false, true, &spans);
        // Empty matches need a span too: x* on abc replaces three times, even where the empty
        // replacement leaves the text as it was.
        EXPECT_EQ(spans.size(), count) << what;
        expect_spans_rebuild(c.text, S(out), spans, what + " expanding");

        wbuffer in_place = W(c.text);
        const wbuffer kept = in_place; // the in-place form must leave a sharer alone
        // Empties the list so that the spans checked below come from the in-place form alone.
        spans.clear();
        const uint32_t n =
            regex_replace_all(in_place, h, W(c.replacement), false, false, true, &spans);
        EXPECT_EQ(spans.size(), n) << what;
        EXPECT_EQ(S(kept), c.text) << what;
        expect_spans_rebuild(c.text, S(in_place), spans, what + " in place");
    }
}

TEST(MatchSpans, LiteralAgreesWithTheRebuild) {
    // The row with aa in aaaaa would give overlapping spans if the search went on one unit after a
    // match.
    struct Case {
        const char16_t *needle, *replacement, *text;
        bool nocase;
    } cases[] = {
        {u"ab", u"X", u"xabab", false},
        {u"aa", u"a", u"aaaaa", false},
        {u"AB", u"long one", u"ab Ab aB", true},
        {u"\n", u"", u"a\n\nb", false},
        {u"q", u"z", u"abc", false},
    };
    for (const Case& c : cases) {
        const std::string what = std::string("needle #") + std::to_string(&c - cases);
        const wbuffer text = W(c.text);
        wbuffer out;
        const uint32_t count =
            c.nocase ? replace_all_nocase_into(text, out, W(c.needle), W(c.replacement), 0)
                     : replace_all_into(text, out, W(c.needle), W(c.replacement), 0);
        // literal_spans gets only the length of the replacement, which is enough to work out where
        // each later span moves to.
        const SpanList spans = literal_spans(text, W(c.needle), c.nocase,
                                             uint32_t(std::u16string(c.replacement).size()));
        EXPECT_EQ(spans.size(), count) << what;
        // With no match the original stands in for the rebuilt text, so the test does not depend
        // on what `out` holds then.
        expect_spans_rebuild(c.text, count ? S(out) : std::u16string(c.text), spans, what);
    }
    // ab stands at 1 and 3 in xabab. Each match shrinks from 2 units to 1, so the second span
    // moves from offset 3 to offset 2.
    const SpanList two = literal_spans(W(u"xabab"), W(u"ab"), false, 1);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ((std::array<uint32_t, 4>{two[1].from_offset, two[1].from_length, two[1].to_offset,
                                       two[1].to_length}),
              (std::array<uint32_t, 4>{3, 2, 2, 1}));
}

} // namespace
