// The rebuild of a wide text cut at line feeds on several threads, against the whole-text
// rebuild: same text, count and edits for every piece size, on one thread and on three.
#include "lanes/wide_pieces.h"

#include "search/rebuild.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Vell;

namespace {

// Passes the length along, so the text does not depend on a terminator; S does the same on the way
// back.
wbuffer W(const std::u16string& s) {
    return wbuffer(s.data(), uint32_t(s.size()));
}
std::u16string S(const wbuffer& b) {
    return std::u16string(b.c_str(), b.size());
}
// ASCII as itself, anything else as '?'.
std::string narrow(const std::u16string& s) {
    std::string r;
    for (char16_t c : s)
        r += c < 0x80 ? char(c) : '?';
    return r;
}

struct Mode {
    // The order matters: the constants below fill these by position, and both are handed on to the
    // pattern compiler.
    bool icase, newline;
};
constexpr Mode R{false, true}, RNNL{false, false}, RIC{true, true}, RNNLIC{true, false};

// What both ways of rebuilding must agree on: the new text, the number of replacements and the
// list of edits.
struct Rebuilt {
    std::u16string text;
    uint32_t count;
    TextEdits edits;
};

// The reference result, from one pass over the uncut text. The two branches call different
// functions, one changing t itself and one filling a second buffer, and both leave the result in
// t.
Rebuilt whole(const PatternSource& source, const std::u16string& r, const std::u16string& text,
              bool in_place) {
    const RegexHandle handle =
        compile_pattern(source.pattern, source.icase, source.newline, true, true);
    Rebuilt b;
    wbuffer t = W(text);
    if (in_place) {
        b.count = regex_replace_all(t, handle, W(r), false, false, true, &b.edits);
    } else {
        wbuffer out;
        b.count = regex_replace_all_into(t, out, handle, W(r), false, false, true, &b.edits);
        t = out;
    }
    b.text = S(t);
    return b;
}

// Takes the pattern's source where the reference takes a compiled handle. The result is read from
// t in both modes, so the rebuild must leave it there even when not working in place.
Rebuilt split(const PatternSource& source, const std::u16string& r, const std::u16string& text,
              bool in_place, uint32_t threads, uint32_t piece) {
    Rebuilt b;
    wbuffer t = W(text);
    b.count = RebuildWidePieces(t, source, W(r), in_place, threads, piece, &b.edits);
    b.text = S(t);
    return b;
}

// Edit positions count from the start of the whole text. Removing "the" from "the\nthe" gives a
// second edit at 4 with out_at 1; a piece that forgot to add what came before it would report 0
// and 0.
void expect_same(const Rebuilt& a, const Rebuilt& b, const std::string& what) {
    EXPECT_EQ(a.count, b.count) << what;
    EXPECT_EQ(a.text, b.text) << what;
    // The loop indexes both lists by the size of the first, so it must not run when the sizes
    // differ. The assertion leaves just this function, and the caller goes on to its next
    // comparison.
    ASSERT_EQ(a.edits.size(), b.edits.size()) << what;
    for (size_t i = 0; i < a.edits.size(); ++i) {
        EXPECT_EQ(a.edits[i].at, b.edits[i].at) << what << " edit " << i;
        EXPECT_EQ(a.edits[i].length, b.edits[i].length) << what << " edit " << i;
        EXPECT_EQ(a.edits[i].out_at, b.edits[i].out_at) << what << " edit " << i;
        EXPECT_EQ(a.edits[i].out_length, b.edits[i].out_length) << what << " edit " << i;
    }
}

// Lines of many lengths: empty ones, CRLF, long ones, matches at line starts and ends.
std::u16string generated_text(uint32_t seed, uint32_t lines) {
    // Short fragments that join into matches across their borders: "t" and "h" next to "ing" make
    // "thing", and "hthe" puts a match straight after an h.
    static const std::u16string parts[] = {
        u"the", u"The", u"THE",    u"ing",  u"thing", u"h",    u"t",  u" ",
        u"\t",  u"x",   u"\u00e9", u"ring", u"theh",  u"hthe", u"12", u"=",
    };
    // The seed fixes the whole sequence, so the seed number in a failure message is enough to get
    // the same text again.
    std::mt19937 random(seed);
    std::u16string text;
    for (uint32_t l = 0; l < lines; ++l) {
        const uint32_t shape = random() % 10;
        // Of ten shapes, one gives an empty line, seven give 0 to 11 fragments and two give 200 to
        // 2199, so some lines are far longer than the smaller piece sizes.
        uint32_t n = shape == 0 ? 0 : shape < 8 ? random() % 12 : 200 + random() % 2000;
        for (uint32_t k = 0; k < n; ++k)
            text += parts[random() % std::size(parts)];
        if (random() % 4 == 0)
            text += u'\r';
        // Every line but the last gets its feed. The last gets one about half the time, so texts
        // end both with and without a line feed.
        if (l + 1 < lines || random() % 2)
            text += u'\n';
    }
    return text;
}

struct Case {
    std::u16string pattern;
    Mode mode;
    std::u16string r;
};

// Five rows near the end hold no literal: the sequence matcher alone takes them; the last
// two are choices searched branch by branch.
const Case cases[] = {
    {u"\\w+ing", R, u"X"},       {u"\\w+ing", RNNL, u""},        {u"^the", R, u""},
    {u"^the", RNNL, u""},        {u"^h|the", RNNL, u""},         {u"^h|the", R, u""},
    {u"the$", R, u"<\\0>"},      {u"the\\r?$", RNNL, u"E"},      {u"^the$", R, u"[\\0]"},
    {u"(th)(e)", R, u"\\2\\1"},  {u"the|ing", RIC, u""},         {u"the", RNNLIC, u"\\n"},
    {u"[^\\n]*ing", R, u"-"},    {u"^[^\\n]*the", RNNL, u""},    {u"t[a-z]*h", RIC, u"\\0\\0"},
    {u"\u00e9+", R, u"e"},       {u"[[:digit:]]+", R, u"N"},     {u"h[^a]+", R, u"\0"},
    {u"t.e", RIC, u""},          {u"[a-z]{3}", R, u"X"},         {u"[[:alpha:]]{2,3}", RIC, u"-"},
    {u"^\\w{2}", RNNL, u""},     {u"***:\\y\\w{3}\\y", R, u"W"}, {u"[^ ]{2}h?", R, u"-"},
    {u"[0-9]+|[A-Z]+", R, u"N"}, {u"th|[a-z]{4}", RIC, u""},
};

// Guards the comparisons below: every pattern in the table must be one that may be searched line
// by line, and a new row that is not fails here under its own pattern.
TEST(WidePieces, TheCasesSplit) {
    for (const Case& c : cases) {
        const RegexHandle handle =
            compile_pattern(W(c.pattern), c.mode.icase, c.mode.newline, true, true);
        EXPECT_TRUE(regex_splits_at_lines(handle)) << narrow(c.pattern);
    }
}

TEST(WidePieces, GeneratedTextsGiveTheWholeTextResult) {
    const uint32_t pieces[] = {1, 5, 64, 1000};
    for (uint32_t seed = 0; seed < 6; ++seed) {
        // From 40 lines for seed 0 up to 190 for seed 5.
        const std::u16string text = generated_text(seed, 40 + seed * 30);
        for (const Case& c : cases) {
            const PatternSource source{W(c.pattern), c.mode.icase, c.mode.newline};
            for (bool in_place : {false, true}) {
                // Depends on neither piece size nor thread count, so one reference serves all
                // eight split runs.
                const Rebuilt serial = whole(source, c.r, text, in_place);
                for (uint32_t piece : pieces)
                    for (uint32_t threads : {1u, 3u}) {
                        const std::string what =
                            narrow(c.pattern) + " seed " + std::to_string(seed) + " piece " +
                            std::to_string(piece) + " threads " + std::to_string(threads) +
                            (in_place ? " in place" : " expanding");
                        expect_same(split(source, c.r, text, in_place, threads, piece), serial,
                                    what);
                    }
            }
        }
    }
}

TEST(WidePieces, EdgesOfTheText) {
    // Feeds at the start, at the end, in a row or absent test pieces that are empty or hold
    // nothing but a feed. In "hthe", ^h|the matches the h and then "the" right behind it.
    const std::u16string texts[] = {
        u"",
        u"\n",
        u"the",
        u"the\n",
        u"\nthe",
        u"\n\n\nthe\n\n",
        u"thethe\nthethe\n",
        u"the\r\nthe\r\n",
        u"hthe\nhthe\nh",
    };
    for (const std::u16string& text : texts)
        for (const Case& c : cases) {
            const PatternSource source{W(c.pattern), c.mode.icase, c.mode.newline};
            // Two threads with a piece size of 1, the smallest used here, so that even these short
            // texts are cut wherever they can be.
            for (bool in_place : {false, true})
                expect_same(split(source, c.r, text, in_place, 2, 1),
                            whole(source, c.r, text, in_place),
                            narrow(c.pattern) + " on " + narrow(text));
        }
}

} // namespace
