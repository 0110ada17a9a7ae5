// Hunks from replaced spans: lines, context, merging and the header numbers, written out in
// the unified form so that a case reads like the diff it must give.
#include "driver/diff_hunks.h"
#include "line_hunks_reference.h"
#include "search/literal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace Vell;

namespace {

// Each char becomes one UTF-16 unit with no decoding, so offsets in the string and in the buffer
// agree. This holds for ASCII, which is all these tests pass in.
wbuffer W(const std::string& s) {
    std::u16string u(s.begin(), s.end());
    return wbuffer(u.data(), uint32_t(u.size()));
}

// Narrows unit by unit, the reverse of W. The offset and length are in units of `t`, so the caller
// must pass the text that the line was taken from.
std::string text_of(const wbuffer& t, uint32_t offset, uint32_t length) {
    std::string s;
    for (uint32_t i = 0; i < length; ++i)
        s += char(t[offset + i]);
    return s;
}

// The hunks of the rebuild, written out.
std::string render(const wbuffer& before, const wbuffer& after, const TextEdits& spans,
                   uint32_t context) {
    std::string out;
    ForEachDiffHunk(before, after, spans, context, [&](const DiffHunk& h) {
        out += "@@ -" + std::to_string(h.from_line) + "," + std::to_string(h.from_count) + " +" +
               std::to_string(h.to_line) + "," + std::to_string(h.to_count) + " @@\n";
        for (const DiffRun& r : h.runs) {
            // Offsets of '+' runs point into `after`; removed and context runs point into
            // `before`. Reading from the wrong text would give shifted lines as soon as an edit
            // changes the length.
            const wbuffer& t = r.kind == '+' ? after : before;
            ForEachRunLine(t, r, [&](const DiffLine& l) {
                out += r.kind + text_of(t, l.offset, l.length) + "\n";
                // A last line without its feed is followed by a lone backslash line, so "b" and
                // "b\n" at the end of a text render differently.
                if (l.no_line_feed)
                    out += "\\\n";
            });
        }
    });
    return out;
}

// Replaces every `needle` in `text` by `replacement` and renders the hunks of that rebuild.
std::string diff(const std::string& text, const std::string& needle, const std::string& replacement,
                 uint32_t context = 3) {
    const wbuffer before = W(text);
    wbuffer after;
    TextEdits spans;
    // The rebuild fills `after` and records in `spans` where each replacement sits in both texts,
    // so the hunks are tested on spans from the real replacer, not on ones written by hand.
    replace_all_into(before, after, W(needle), W(replacement), 0, &spans);
    return render(before, after, spans, context);
}

const std::string TEN = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";

TEST(DiffHunks, LinesContextAndMerging) {
    struct Case {
        const char* name;
        std::string text, needle, replacement, expected;
    } cases[] = {
        {"context stops at both ends", TEN, "2\n", "two\n",
         "@@ -1,5 +1,5 @@\n 1\n-2\n+two\n 3\n 4\n 5\n"},
        {"six lines apart share a hunk", "a\n1\n2\n3\n4\n5\n6\na\n", "a", "b",
         "@@ -1,8 +1,8 @@\n-a\n+b\n 1\n 2\n 3\n 4\n 5\n 6\n-a\n+b\n"},
        {"seven lines apart do not", "a\n1\n2\n3\n4\n5\n6\n7\na\n", "a", "b",
         "@@ -1,4 +1,4 @@\n-a\n+b\n 1\n 2\n 3\n@@ -6,4 +6,4 @@\n 5\n 6\n 7\n-a\n+b\n"},
        {"following lines are one change", "x1\nx2\nk\n", "x", "y",
         "@@ -1,3 +1,3 @@\n-x1\n-x2\n+y1\n+y2\n k\n"},
        {"two on one line", "axa ok\n", "a", "b", "@@ -1,1 +1,1 @@\n-axa ok\n+bxb ok\n"},
        {"a match across lines", "ab\ncd\nef\n", "b\nc", "X",
         "@@ -1,3 +1,2 @@\n-ab\n-cd\n+aXd\n ef\n"},
        {"a deleted line", "a\nb\nc\n", "b\n", "", "@@ -1,3 +1,2 @@\n a\n-b\n c\n"},
        {"an added line", "a\nb\n", "a\n", "a\nnew\n", "@@ -1,2 +1,3 @@\n a\n+new\n b\n"},
        {"no line feed at the end", "a\nb", "b", "c", "@@ -1,2 +1,2 @@\n a\n-b\n\\\n+c\n\\\n"},
        {"a line feed added at the end", "a\nb", "b", "b\n", "@@ -1,2 +1,2 @@\n a\n-b\n\\\n+b\n"},
        {"the only line removed", "a\n", "a\n", "", "@@ -1,1 +0,0 @@\n-a\n"},
        {
            "context 0 names the line before an empty side",
            "a\nb\nc\n",
            "b\n",
            "",
            "@@ -2,1 +1,0 @@\n-b\n",
        },
        {"a replacement that changes nothing", "a\nb\n", "b", "b", ""},
        {"lines after a far change are numbered in both texts", "a\n" + TEN, "a\n", "a\na\n",
         "@@ -1,4 +1,5 @@\n a\n+a\n 1\n 2\n 3\n"},
    };
    for (const Case& c : cases) {
        // The context width is taken from the start of the case name, so renaming the "context 0"
        // case would run it with 3 and break its expected text.
        const uint32_t context = std::string(c.name).find("context 0") == 0 ? 0 : 3;
        EXPECT_EQ(diff(c.text, c.needle, c.replacement, context), c.expected) << c.name;
    }
}

TEST(DiffHunks, LaterHunksCountTheLinesOfEarlierChanges) {
    // One line becomes three at the top; the second hunk starts two lines later in the result.
    const std::string text = "top\n" + TEN + "end\n";
    const wbuffer before = W(text);
    const wbuffer after = W("t\no\np\n" + TEN + "END\n");
    // Each span is offset and length in `before`, then offset and length in `after`. The text has
    // 4 + 21 + 4 = 29 units, so "end" starts at 25; "top" grew by two units, which puts "END" at
    // 27, or size - 2.
    const TextEdits spans{{0, 3, 0, 5},
                          {uint32_t(text.size() - 4), 3, uint32_t(text.size() - 2), 3}};
    EXPECT_EQ(render(before, after, spans, 1),
              "@@ -1,2 +1,4 @@\n-top\n+t\n+o\n+p\n 1\n@@ -11,2 +13,2 @@\n 10\n-end\n+END\n");
}

TEST(DiffHunks, AnInsertionAtTheStart) {
    const wbuffer before = W("a\nb\n");
    const wbuffer after = W("X\na\nb\n");
    // The inserted text is a whole line, so nothing is removed and "a" stays as context.
    EXPECT_EQ(render(before, after, {{0, 0, 0, 2}}, 3), "@@ -1,2 +1,3 @@\n+X\n a\n b\n");
    const wbuffer joined = W("Xa\nb\n");
    EXPECT_EQ(render(before, joined, {{0, 0, 0, 1}}, 0), "@@ -1,1 +1,1 @@\n-a\n+Xa\n");
}

// Every hunk as "header|kind offset length feed|..." on both buildings: runs split into lines
// must give the very entries the one-entry-per-line building gave.
void add_header(std::string& out, uint32_t from_line, uint32_t from_count, uint32_t to_line,
                uint32_t to_count) {
    // Every number is followed by a space, so -1,2 +1,3 becomes "1 2 1 3 " and neighbouring
    // numbers can't run together.
    for (uint32_t n : {from_line, from_count, to_line, to_count}) {
        out += std::to_string(n);
        out += ' ';
    }
}

// A removed line at offset 4 with 3 units and no feed becomes "|-4 3!". Offsets are compared
// rather than text, so two equal lines at different places don't pass for each other.
void add_entry(std::string& out, char kind, uint32_t offset, uint32_t length, bool no_line_feed) {
    out += '|';
    out += kind;
    out += std::to_string(offset);
    out += ' ';
    out += std::to_string(length);
    if (no_line_feed)
        out += '!';
}

// A template because the same check runs on the UTF-16 buffers and on the byte buffers.
template <class Text>
std::string run_hunks(const Text& before, const Text& after, const TextEdits& spans,
                      uint32_t context) {
    std::string out;
    ForEachDiffHunk(before, after, spans, context, [&](const DiffHunk& h) {
        add_header(out, h.from_line, h.from_count, h.to_line, h.to_count);
        for (const DiffRun& r : h.runs)
            ForEachRunLine(r.kind == '+' ? after : before, r, [&](const DiffLine& l) {
                add_entry(out, r.kind, l.offset, l.length, l.no_line_feed);
            });
        out += '\n';
    });
    return out;
}

template <class Text>
std::string line_hunks(const Text& before, const Text& after, const TextEdits& spans,
                       uint32_t context) {
    std::string out;
    // Writes the same format as run_hunks, through the same two helpers, so any difference between
    // the strings comes from the hunks themselves.
    Reference::ForEachLineHunk(before, after, spans, context, [&](const Reference::LineHunk& h) {
        add_header(out, h.from_line, h.from_count, h.to_line, h.to_count);
        for (const Reference::LineEntry& l : h.lines)
            add_entry(out, l.kind, l.offset, l.length, l.no_line_feed);
        out += '\n';
    });
    return out;
}

// Random texts of short lines over a small alphabet, so that matches fall on neighbouring
// lines, across line feeds, at both ends and with gaps around the context width; replacements
// that add, drop or keep line feeds, or give back what they replaced.
TEST(DiffHunks, RunsGiveTheLinesOfTheOneEntryPerLineBuilding) {
    // The fixed seed makes every run draw the same cases, so a failure can be repeated.
    std::mt19937 rng(20261225);
    const char* const needles[] = {"a", "ab", "b\n", "\na", "a\nb", "\n"};
    const char* const replacements[] = {"", "x", "a", "y\n", "\n\nz", "ab"};
    int hunks = 0;
    for (int round = 0; round < 600; ++round) {
        std::string text;
        const int n = int(rng() % 120);
        // Index 4 of the literal is its terminating zero, so every third round also mixes zero
        // units into the text.
        for (int i = 0; i < n; ++i)
            text += "abc\n"[rng() % (round % 3 == 0 ? 5 : 4)];
        // About a quarter of the rounds end in a run of up to 19 empty lines, which gives needles
        // such as "\n" many adjacent matches.
        if (rng() % 4 == 0)
            text += std::string(rng() % 20, '\n');
        const std::string needle = needles[rng() % 6];
        const std::string replacement = replacements[rng() % 6];
        const uint32_t context = rng() % 4;
        const wbuffer before = W(text);
        wbuffer after;
        TextEdits spans;
        // Needle and replacement can be the same, as with "a" by "a"; such spans change nothing
        // and must give no hunk.
        replace_all_into(before, after, W(needle), W(replacement), 0, &spans);
        const std::string expected = line_hunks(before, after, spans, context);
        ASSERT_EQ(run_hunks(before, after, spans, context), expected)
            << "text " << ::testing::PrintToString(text) << " needle "
            << ::testing::PrintToString(needle) << " by " << ::testing::PrintToString(replacement)
            << " context " << context;
        // The byte lane's instance, on the same units.
        const bbuffer bb(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
        // Every unit here fits in one byte, so narrowing keeps all offsets. That is why the byte
        // buffers can reuse `spans` and the expected string of the wide run.
        std::string rebuilt;
        for (uint32_t i = 0; i < after.size(); ++i)
            rebuilt += char(after[i]);
        const bbuffer ba(reinterpret_cast<const uint8_t*>(rebuilt.data()),
                         uint32_t(rebuilt.size()));
        ASSERT_EQ(run_hunks(bb, ba, spans, context), expected);
        // Entries hold numbers and no text, so each line feed in `expected` ends exactly one hunk.
        hunks += int(std::count(expected.begin(), expected.end(), '\n'));
    }
    // The cases must reach hunks at all, and many of them.
    EXPECT_GT(hunks, 500);
}

} // namespace
