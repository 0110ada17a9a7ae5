// The edit records of the literal, regex and byte rebuilds: the rebuilt text is the original
// with each edit's range replaced by its range in the rebuilt text, one edit per replacement.
#include "search/byte_edits.h"
#include "search/literal.h"
#include "search/literal_bytes.h"
#include "search/rebuild.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

using namespace Vell;

namespace {

wbuffer W(const std::u16string& s) {
    return wbuffer(s.data(), uint32_t(s.size()));
}
std::u16string S(const wbuffer& b) {
    return std::u16string(b.c_str(), b.size());
}

// The rebuilt text as the spans describe it: every unit outside them copied from `before`.
// Fails the test when the spans are out of order, overlap or disagree about the gaps.
void expect_spans_rebuild(const std::u16string& before, const std::u16string& after,
                          const TextEdits& spans, const std::string& what) {
    std::u16string made;
    // Ends of the last edit handled, `from` in the original and `to` in the rebuilt text; the next
    // gap starts at both.
    uint32_t from = 0, to = 0;
    for (const TextEdit& s : spans) {
        // Edits may touch but not overlap. The check has to come before the unsigned subtractions
        // below, which would wrap for an edit that starts too early.
        ASSERT_GE(s.at, from) << what;
        ASSERT_EQ(s.out_at - to, s.at - from) << what << ": unequal gap";
        // Units between edits are taken from `before`, so a rebuild that changed something without
        // recording it fails the final comparison.
        made += before.substr(from, s.at - from);
        ASSERT_LE(s.out_at + s.out_length, after.size()) << what;
        made += after.substr(s.out_at, s.out_length);
        // For "ab" to "X" in "xabab" the first edit covers 1 to 3 and writes 1 to 2, so `from`
        // becomes 3 and `to` 2. The second edit starts exactly there, with a gap of 0 on both
        // sides.
        from = s.at + s.length;
        to = s.out_at + s.out_length;
    }
    ASSERT_LE(from, before.size()) << what;
    made += before.substr(from);
    EXPECT_EQ(after.size() - to, before.size() - from) << what;
    EXPECT_EQ(made, after) << what;
}

TEST(TextEdits, RegexBothForms) {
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
        // The index comes from the address of `c`, which works only while the loop takes each case
        // by reference.
        const std::string what = std::string("pattern #") + std::to_string(&c - cases);
        const RegexHandle h = compile_pattern(W(c.pattern), false, c.newline, true, true);
        const wbuffer text = W(c.text);
        wbuffer out;
        TextEdits spans;
        const uint32_t count =
            regex_replace_all_into(text, out, h, W(c.replacement), false, false, true, &spans);
        EXPECT_EQ(spans.size(), count) << what;
        // A failed ASSERT in the helper leaves only the helper, so the in-place half below still
        // runs.
        expect_spans_rebuild(c.text, S(out), spans, what + " expanding");

        wbuffer in_place = W(c.text);
        const wbuffer kept = in_place; // the in-place form must leave a sharer alone
        spans.clear();
        const uint32_t n =
            regex_replace_all(in_place, h, W(c.replacement), false, false, true, &spans);
        EXPECT_EQ(spans.size(), n) << what;
        EXPECT_EQ(S(kept), c.text) << what;
        expect_spans_rebuild(c.text, S(in_place), spans, what + " in place");
    }
}

// Occurrences are taken from the left without overlap: "aa" to "a" in "aaaaa" gives edits at 0 and
// 2, the last unit stays, and the result is "aaa".
TEST(TextEdits, LiteralRebuilds) {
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
        TextEdits edits;
        const uint32_t count =
            c.nocase ? replace_all_nocase_into(text, out, W(c.needle), W(c.replacement), 0, &edits)
                     : replace_all_into(text, out, W(c.needle), W(c.replacement), 0, &edits);
        EXPECT_EQ(edits.size(), count) << what;
        expect_spans_rebuild(c.text, S(out), edits, what);
    }
}

TEST(TextEdits, ByteRebuildAgreesWithItsRecord) {
    const auto B = [](const char* s) {
        return bbuffer(reinterpret_cast<const uint8_t*>(s), uint32_t(std::strlen(s)));
    };
    struct Case {
        const char *needle, *replacement, *text;
    } cases[] = {{"ab", "X", "xabab"},
                 {"aa", "a", "aaaaa"},
                 {"\n", "", "a\n\nb"},
                 {"q", "z", "abc"},
                 {"b", "long", "bbb"}};
    for (const Case& c : cases) {
        const bbuffer text = B(c.text);
        // `text` has to stay as it was, because the edits are computed from it after the
        // replacement.
        bbuffer out(text.data(), text.size());
        const uint32_t count = replace_all_bytes(out, B(c.needle), B(c.replacement), 0xFFFFFFF0u);
        // replace_all_bytes returns only a count. The edits come from a separate call that needs
        // just the replacement's length, so both must pick the same occurrences.
        const TextEdits edits =
            literal_byte_edits(text, B(c.needle), uint32_t(std::strlen(c.replacement)));
        EXPECT_EQ(edits.size(), count) << c.text;
        const std::string rebuilt =
            count ? std::string(reinterpret_cast<const char*>(out.data()), out.size())
                  : std::string(c.text);
        // One unit per byte keeps all offsets equal, so the helper for wide texts can check byte
        // edits too.
        std::u16string before(c.text, c.text + std::strlen(c.text));
        expect_spans_rebuild(before, std::u16string(rebuilt.begin(), rebuilt.end()), edits, c.text);
    }
    const TextEdits two = literal_byte_edits(B("xabab"), B("ab"), 1);
    ASSERT_EQ(two.size(), 2u);
    // The second "ab" starts at 3 in the original; the first replacement made the text one byte
    // shorter, so it is written at 2 with length 1.
    EXPECT_EQ((std::array<uint32_t, 4>{two[1].at, two[1].length, two[1].out_at, two[1].out_length}),
              (std::array<uint32_t, 4>{3, 2, 2, 1}));
}

} // namespace
